#pragma once
// The built web interface, embedded in the executable as one Brotli stream per
// file in a sorted, read-only table. Entries are decoded on demand and nothing
// is cached, so the table costs no start-up time and no resident memory.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-abc.js", ...
  const unsigned char* data;
  std::size_t size;
  std::size_t decoded_size;
};

struct InlineHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetProvider {
 public:
  AssetProvider(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                std::span<const InlineHashes> inline_hashes)
      : entries_(entries), script_hashes_(script_hashes), inline_hashes_(inline_hashes) {}

  // Decoded bytes of exactly this key; none when absent or undecodable.
  std::optional<std::string> get(std::string_view key) const;
  void iterate(const std::function<void(std::string_view key, const std::string& bytes)>& fn) const;
  // Global script hashes, then the page's inline-script hashes.
  std::vector<std::string> script_hashes(std::string_view page_key) const;
  std::size_t size() const { return entries_.size(); }
  const AssetEntry* find(std::string_view key) const;

  struct Resolved {
    std::string key;
    std::string bytes;
  };
  // The shell's lookup for a request path: the path, path + ".html",
  // path + "/index.html", then "index.html".
  std::optional<Resolved> resolve(std::string_view path) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const InlineHashes> inline_hashes_;
};

// The table compiled into this binary.
const AssetProvider& embedded_assets();

// Content type by file name; text types carry their charset.
std::string_view content_type_for(std::string_view key);

}  // namespace zvk
