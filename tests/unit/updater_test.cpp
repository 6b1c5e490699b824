/*
 * Checks the updater's decisions on plain strings and JSON built in the tests: whether a key is
 * configured, how versions compare, which release a signature comment names, and whether a
 * manifest offers a package. Many refusals are compared by exact error text, so rewording a
 * message breaks a test. Parsing a manifest has three outcomes: an error, a success holding
 * nothing, and a success holding an update.
 */
#include "app/update/updater.h"

#include <gtest/gtest.h>

#include "app/config.h"

namespace up = zvk::updater;

namespace {

// Builds a full config and then changes only the updater's key. A discarded JSON value asks for
// the member to be erased, since null or an empty string would still leave it in place.
zvk::AppConfig config_with_pubkey(zvk::Json pubkey) {
  auto config = zvk::build_app_context(nullptr, "https://api.example.test/api", "").value();
  if (pubkey.is_discarded()) {
    config.plugins["updater"].erase("pubkey");
  } else {
    config.plugins["updater"]["pubkey"] = pubkey;
  }
  return config;
}

TEST(UpdaterConfigured, NeedsANonEmptyKeyTextWithoutThePlaceholder) {
  EXPECT_TRUE(up::is_updater_configured(config_with_pubkey("dW50cnVzdGVk")));
  EXPECT_FALSE(up::is_updater_configured(config_with_pubkey("REPLACE_WITH_RELEASE_MINISIGN_PUBLIC_KEY")));
  EXPECT_FALSE(up::is_updater_configured(config_with_pubkey("abcREPLACEdef")));
  EXPECT_FALSE(up::is_updater_configured(config_with_pubkey("")));
  // A number in place of text counts as not configured rather than raising an error.
  EXPECT_FALSE(up::is_updater_configured(config_with_pubkey(42)));
  EXPECT_FALSE(up::is_updater_configured(config_with_pubkey(zvk::Json::value_t::discarded)));
  auto none = config_with_pubkey("dW50cnVzdGVk");
  none.plugins.erase("updater");
  EXPECT_FALSE(up::is_updater_configured(none));
}

TEST(UpdaterVersions, OrderAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    // 1, 0 or -1 for a against b, and empty when the two cannot be compared.
    std::optional<int> order;
  };
  // Pre-release parts made of digits compare as numbers: beta.10 comes after beta.9, though as
  // text "10" would sort before "9". A numeric part ranks below a worded one, a longer list wins
  // when the shorter is its start, and build text after "+" changes nothing. The 20-digit major
  // number does not fit a signed 64-bit integer, yet must still compare. The rows without an order
  // include a leading v, leading zeros, empty parts and a missing or extra number.
  for (const auto& c : std::vector<Case>{{"2.0.1", "2.0.0", 1},
                                         {"2.0.0", "2.0.0", 0},
                                         {"1.9.9", "2.0.0", -1},
                                         {"2.10.0", "2.9.0", 1},
                                         {"v2.1.0", "2.0.0", std::nullopt},
                                         {"2.1.0-beta.1", "2.1.0", -1},
                                         {"2.1.0-beta.1", "2.0.0", 1},
                                         {"2.1.0+build.5", "2.1.0", 0},
                                         {"2.1.0-beta.10", "2.1.0-beta.9", 1},
                                         {"2.1.0-rc.10", "2.1.0-rc.2", 1},
                                         {"2.1.0-alpha", "2.1.0-alpha.1", -1},
                                         {"2.1.0-alpha.1", "2.1.0-alpha.beta", -1},
                                         {"2.1.0-alpha.beta", "2.1.0-beta", -1},
                                         {"2.1.0-beta.11", "2.1.0-rc.1", -1},
                                         {"2.1.0-rc.1+build.2", "2.1.0-rc.1+build.1", 0},
                                         {"2.1.0-0.3.7", "2.1.0-x.7.z.92", -1},
                                         {"2.1.0-x-y", "2.1.0-x", 1},
                                         {"12345678901234567890.0.0", "9.0.0", 1},
                                         {"2.1", "2.0.0", std::nullopt},
                                         {"two", "2.0.0", std::nullopt},
                                         {"2.0.0.1", "2.0.0", std::nullopt},
                                         {"02.0.0", "2.0.0", std::nullopt},
                                         {"2.0.0-rc.01", "2.0.0", std::nullopt},
                                         {"2.0.0-rc..1", "2.0.0", std::nullopt},
                                         {"2.0.0-", "2.0.0", std::nullopt},
                                         {"2.0.0+", "2.0.0", std::nullopt},
                                         {"2.0.0+a+b", "2.0.0", std::nullopt},
                                         {"2.0.0 ", "2.0.0", std::nullopt},
                                         {"2.0.0-бета", "2.0.0", std::nullopt}}) {
    EXPECT_EQ(up::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Each b in the table is a valid version, so a missing order can only come from a. A new row
    // with a valid a and a bad b would fail here.
    EXPECT_EQ(up::is_version(c.a), c.order.has_value()) << c.a;
  }
}

TEST(UpdaterReleaseComment, NamesProductVersionAndTargetInOneForm) {
  auto release = up::parse_release_comment("product:ru.t7wen.zvk.desktop version:2.1.0-rc.1 target:linux-x86_64");
  ASSERT_TRUE(release.ok()) << release.error_text();
  EXPECT_EQ(release->product, "ru.t7wen.zvk.desktop");
  EXPECT_EQ(release->version, "2.1.0-rc.1");
  EXPECT_EQ(release->target, "linux-x86_64");
  // The form is strict: swapped fields, a missing or empty one, a fourth field or a doubled space
  // all get the same refusal.
  for (const char* refused :
       {"zvk 2.1.0", "timestamp:1700000000\tfile:zvk\thashed",
        "version:2.1.0 product:ru.t7wen.zvk.desktop target:linux-x86_64", "product:ru.t7wen.zvk.desktop version:2.1.0",
        "product:ru.t7wen.zvk.desktop version: target:linux-x86_64",
        "product:ru.t7wen.zvk.desktop version:2.1.0 target:linux-x86_64 extra:1",
        "product:ru.t7wen.zvk.desktop  version:2.1.0 target:linux-x86_64", ""}) {
    EXPECT_EQ(up::parse_release_comment(refused).error_text(), "the signature names no release") << refused;
  }
}

TEST(UpdaterManifest, OffersOnlyANewerPackageForThisPlatform) {
  up::Settings settings;
  settings.current_version = "2.0.0";
  settings.platform_key = "linux-x86_64";
  auto manifest = [](const char* version) {
    return zvk::Json{
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://example.test/zvk"}, {"signature", "untrusted comment: x"}}}}}};
  };
  auto newer = up::parse_manifest(manifest("2.0.1"), settings);
  ASSERT_TRUE(newer.ok()) << newer.error_text();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "2.0.1");
  EXPECT_EQ((*newer)->url, "https://example.test/zvk");

  // The size is optional: left out, it stays empty and the manifest is still accepted.
  EXPECT_FALSE((*newer)->size.has_value());
  auto sized = manifest("2.0.1");
  sized["platforms"]["linux-x86_64"]["size"] = 123456;
  EXPECT_EQ(up::parse_manifest(sized, settings).value()->size, 123456u);
  // A negative number, a string and a fraction are refused rather than converted.
  for (zvk::Json size : {zvk::Json(-1), zvk::Json("123"), zvk::Json(1.5)}) {
    sized["platforms"]["linux-x86_64"]["size"] = size;
    EXPECT_EQ(up::parse_manifest(sized, settings).error_text(), "the update's package size is not a byte count")
        << size;
  }

  // Nothing to offer is a success with an empty value, not an error. 2.0.0-rc.1 belongs here
  // because a pre-release ranks below its release.
  for (const char* same_or_older : {"2.0.0", "1.5.0", "2.0.0-rc.1"}) {
    auto none = up::parse_manifest(manifest(same_or_older), settings);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
  settings.platform_key = "linux-aarch64";
  EXPECT_EQ(up::parse_manifest(manifest("2.0.1"), settings).error_text(),
            "the update has no package for linux-aarch64");
  EXPECT_FALSE(up::parse_manifest(zvk::Json::array(), settings).ok());
  EXPECT_FALSE(up::parse_manifest(zvk::Json{{"version", "soon"}}, settings).ok());
}

TEST(UpdaterBuild, RefusesAKeyThatIsNoMinisignKey) {
  // The text is not empty and has no placeholder, so the refusal has to come from reading the key
  // itself.
  auto config = config_with_pubkey("x");
  EXPECT_EQ(up::updater_build(config).error_text(), "the updater's public key is unusable: invalid public key");
}

}  // namespace
