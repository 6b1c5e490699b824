/*
 * Looks up embedded web files by key and decodes their Brotli streams anew at every request. get
 * wants the exact key, while resolve tries several forms of a request path and ends at the index
 * page. Both rely on find, a binary search that needs the table sorted by key. The rest collects a
 * page's script hashes and picks a content type from the file ending.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace zvk {

const AssetEntry* AssetProvider::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a neighbour:
  // searching "/b.js" among "/a.js" and "/c.js" lands on "/c.js", so equality is checked too.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

namespace {
std::optional<std::string> decode(const AssetEntry& entry) {
  std::string out(entry.decoded_size, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written. A stream that
  // decodes to fewer bytes than the table states is refused, as is one that does not fit.
  size_t out_size = out.size();
  auto status = BrotliDecoderDecompress(entry.size, entry.data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.decoded_size) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decode(*entry);
}

// Entries that fail to decode are skipped without notice. Each decoded string lives only for its
// call, so fn must copy what it wants to keep.
void AssetProvider::iterate(const std::function<void(std::string_view, const std::string&)>& fn) const {
  for (const auto& entry : entries_) {
    if (auto bytes = decode(entry)) fn(entry.key, *bytes);
  }
}

// A page without an entry of its own gets just the global hashes; if several entries name it, the
// hashes of all of them are added.
std::vector<std::string> AssetProvider::script_hashes(std::string_view page_key) const {
  std::vector<std::string> out(script_hashes_.begin(), script_hashes_.end());
  for (const auto& page : inline_hashes_) {
    if (page.page == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::optional<AssetProvider::Resolved> AssetProvider::resolve(std::string_view path) const {
  std::string base(path);
  if (base.empty() || base == "/") base = "/index.html";
  if (base.front() != '/') base.insert(base.begin(), '/');
  // Despite its name this holds the path without its final slash. For "settings/", base is
  // "/settings/" and the keys tried are "/settings/", "/settings/.html", "/settings/index.html"
  // and "/index.html".
  std::string with_slash = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  for (const std::string& key : {base, base + ".html", with_slash + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* entry = find(key)) {
      // An undecodable stream counts as missing: try the next form.
      if (auto bytes = decode(*entry)) return Resolved{key, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  };
  for (const auto& t : types) {
    // The length test comes first because the subtraction is unsigned: a key shorter than the
    // ending would wrap around and make substr throw. The comparison is case-sensitive, so
    // "/a.PNG" falls through to the general type.
    if (key.size() >= t.ext.size() && key.substr(key.size() - t.ext.size()) == t.ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace zvk
