/*
 * Compares the embedded asset table with the fixture files it should reproduce, through exact
 * lookup, request path resolution, script hashes and content types. The expected bytes are read
 * from the source tree while the tests run, so the table and the fixture folder must hold the same
 * files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/assets.h"

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
// not as an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZVK_SOURCE_DIR) + "/tests/fixtures/assets/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AssetTable, KeysAreExactAndCaseSensitive) {
  const auto& assets = zvk::embedded_assets();
  EXPECT_EQ(assets.get("/Mixed.txt"), fixture("Mixed.txt"));
  EXPECT_FALSE(assets.get("/mixed.txt"));
  EXPECT_FALSE(assets.get("Mixed.txt"));
  EXPECT_FALSE(assets.get("/Mixed.txt/"));
}

TEST(AssetTable, IncompressibleFileDecodesToItsExactBytes) {
  const auto& assets = zvk::embedded_assets();
  std::string original = fixture("noise.bin");
  ASSERT_EQ(original.size(), 3000u);
  const zvk::AssetEntry* entry = assets.find("/noise.bin");
  ASSERT_NE(entry, nullptr);
  EXPECT_GE(entry->size, original.size());  // stored, not shrunk
  EXPECT_EQ(assets.get("/noise.bin"), original);
}

// Extensionless paths are tried as pages before the entry page takes over. Keys keep their case
// here too, so "/ABOUT" misses "/about.html" and ends at "/index.html".
TEST(AssetTable, RequestPathLookupOrder) {
  const auto& assets = zvk::embedded_assets();
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/assets/app-abc123.js", "/assets/app-abc123.js"},
      {"/playlists", "/index.html"},
      {"/search", "/index.html"},
      {"/ABOUT", "/index.html"},
  };
  for (const auto& c : cases) {
    auto resolved = assets.resolve(c.path);
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(resolved->key, c.key) << c.path;
    // Dropping the leading slash turns the key "/nested/index.html" into the fixture name
    // "nested/index.html".
    EXPECT_EQ(resolved->bytes, fixture(std::string(c.key).substr(1))) << c.path;
  }
}

TEST(AssetTable, ScriptHashesCoverScriptsAndInlineScripts) {
  const auto& assets = zvk::embedded_assets();
  auto index = assets.script_hashes("/index.html");
  auto about = assets.script_hashes("/about.html");
  // One script file globally, plus the entry page's one inline script.
  ASSERT_EQ(about.size(), 1u);
  ASSERT_EQ(index.size(), 2u);
  // sha256 of "export const a = 1;\n"
  EXPECT_EQ(about[0],
            "'sha256-"
            "A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A="
            "'");
  // A quoted hash source has a fixed length: 2 quotes, 7 characters of "sha256-" and 44 of base64
  // for 32 bytes make 53.
  EXPECT_EQ(index[1].size(), 53u);
}

TEST(AssetTable, ContentTypes) {
  EXPECT_EQ(zvk::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(zvk::content_type_for("/assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(zvk::content_type_for("/assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(zvk::content_type_for("/assets/f.woff2"), "font/woff2");
  EXPECT_EQ(zvk::content_type_for("/icon.png"), "image/png");
  EXPECT_EQ(zvk::content_type_for("/noise.bin"), "application/octet-stream");
}

}  // namespace
