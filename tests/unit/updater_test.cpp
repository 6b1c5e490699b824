#include "app/update/updater.h"

#include <gtest/gtest.h>

#include "app/config.h"

namespace up = zvk::updater;

namespace {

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
    std::optional<int> order;
  };
  for (const auto& c : std::vector<Case>{{"2.0.1", "2.0.0", 1},
                                         {"2.0.0", "2.0.0", 0},
                                         {"1.9.9", "2.0.0", -1},
                                         {"2.10.0", "2.9.0", 1},
                                         {"v2.1.0", "2.0.0", 1},
                                         {"2.1.0-beta.1", "2.1.0", -1},
                                         {"2.1.0-beta.1", "2.0.0", 1},
                                         {"2.1.0+build.5", "2.1.0", 0},
                                         {"2.1", "2.0.0", std::nullopt},
                                         {"two", "2.0.0", std::nullopt},
                                         {"2.0.0.1", "2.0.0", std::nullopt}}) {
    EXPECT_EQ(up::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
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
  auto config = config_with_pubkey("x");
  EXPECT_EQ(up::updater_build(config).error_text(), "the updater's public key is unusable: invalid public key");
}

}  // namespace
