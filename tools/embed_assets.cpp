// Build step: turns a folder of built web files into a C++ source holding one
// Brotli stream per file (window 22), sorted by key, plus the SHA-256 hashes
// of the scripts and of each page's inline scripts for the security policy.
// The output is rewritten only when it changes.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& input) {
  size_t out_size = BrotliEncoderMaxCompressedSize(input.size());
  if (out_size == 0) out_size = input.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

bool is_script(const std::string& key) {
  auto ends = [&](const char* ext) {
    std::string e = ext;
    return key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0;
  };
  return ends(".js") || ends(".mjs");
}

// Bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string::npos) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

std::string c_string(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16 * 4);
  out += '"';
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
    if (i % 64 == 63 && i + 1 < bytes.size()) out += "\"\n\"";
  }
  out += '"';
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zvk_embed_assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path dir = argv[1];
  fs::path output = argv[2];

  std::map<std::string, std::string> files;  // key -> bytes, byte order
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), dir).generic_string();
      files[key] = read_file(entry.path());
    }
  }

  std::ostringstream src;
  src << "// Generated from the built web interface. Do not edit.\n"
      << "#include \"shell/assets.h\"\n\nnamespace {\n";
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_hashes;
  size_t index = 0;
  for (const auto& [key, bytes] : files) {
    src << "const char d" << index++ << "[] =\n" << c_string(brotli(bytes)) << ";\n";
    if (is_script(key)) script_hashes.push_back(sha256_source(bytes));
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0) {
      auto& list = inline_hashes[key];
      for (const auto& body : inline_scripts(bytes)) list.push_back(sha256_source(body));
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());

  src << "const zvk::AssetEntry kEntries[] = {\n";
  index = 0;
  for (const auto& [key, bytes] : files) {
    src << "  {" << quoted(key) << ", reinterpret_cast<const unsigned char*>(d" << index << "), sizeof(d" << index
        << ") - 1, " << bytes.size() << "u},\n";
    ++index;
  }
  if (files.empty()) src << "  {\"\", nullptr, 0, 0},\n";
  src << "};\n";
  src << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) src << "  " << quoted(h) << ",\n";
  if (script_hashes.empty()) src << "  \"\",\n";
  src << "};\n";
  index = 0;
  for (const auto& [page, hashes] : inline_hashes) {
    src << "const std::string_view kInline" << index++ << "[] = {";
    for (const auto& h : hashes) src << quoted(h) << ", ";
    src << "\"\"};\n";
  }
  src << "const zvk::InlineHashes kInline[] = {\n";
  index = 0;
  for (const auto& [page, hashes] : inline_hashes) {
    src << "  {" << quoted(page) << ", std::span<const std::string_view>(kInline" << index++ << ", " << hashes.size()
        << ")},\n";
  }
  if (inline_hashes.empty()) src << "  {\"\", {}},\n";
  src << "};\n}  // namespace\n\n";
  src << "const zvk::AssetProvider& zvk::embedded_assets() {\n"
      << "  static const zvk::AssetProvider provider(\n"
      << "      std::span<const zvk::AssetEntry>(kEntries, " << files.size() << "),\n"
      << "      std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "),\n"
      << "      std::span<const zvk::InlineHashes>(kInline, " << inline_hashes.size() << "));\n"
      << "  return provider;\n}\n";

  std::string text = src.str();
  if (fs::exists(output) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path());
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output);
  return 0;
}
