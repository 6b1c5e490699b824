// A chained Ogg whose links differ cannot be joined by copying its pages: the
// media stack decodes it through every link and encodes it as one stream,
// which plays and seeks whole.
#include "platform/linux/audio_reencoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "downloads/audio/probe.h"
#include "support/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace dl = zvk::downloads;

TEST(AudioReencoder, AChainedOggOfUnlikeLinksBecomesOneStream) {
  if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
  fs::path dir = fs::temp_directory_path() / ("zvk-reencode-" + std::to_string(::getpid()));
  auto links = zvk::test::make_ogg_links(dir);
  // The codec expected back is that of the first link, so Vorbis and Opus are joined in both
  // orders.
  struct Case {
    const char* name;
    std::vector<fs::path> links;
    const char* codec;
  } cases[] = {{"another rate, channels and setup", {links.vorbis, links.vorbis_unlike}, "vorbis"},
               {"Vorbis, then Opus", {links.vorbis, links.opus_alike}, "vorbis"},
               {"Opus, then Vorbis", {links.opus, links.vorbis_unlike}, "opus"}};
  // Set for the whole process, and taken away again at the end so that later tests run without it.
  dl::set_audio_reencoder(zvk::platform::make_audio_reencoder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / "chained.ogg";
    zvk::test::join_files(c.links, file);
    // The new stream is built under the .part name and ends up in place of the chained file, which
    // is why the same path is probed below.
    auto measured = dl::measure_and_mend(file, file.string() + ".part");
    ASSERT_TRUE(measured) << measured.error_text();
    EXPECT_TRUE(measured->mended);
    EXPECT_NEAR(*measured->duration_ms / 1000.0, 5, 0.01);
    EXPECT_EQ(measured->bytes, fs::file_size(file));
    auto bytes = dl::audio::FileBytes::open(file);
    ASSERT_TRUE(bytes);
    auto facts = dl::audio::probe_audio(**bytes);
    ASSERT_TRUE(facts.ogg);
    EXPECT_EQ(facts.ogg->links.size(), 1u);
    EXPECT_EQ(facts.codec, c.codec);
    EXPECT_NEAR(*facts.duration_ms / 1000.0, 5, 0.1);
    // Decoded to the end as well, since a right length in the headers would not show that the
    // sound behind it is all there.
    EXPECT_NEAR(zvk::test::decoded_seconds(file), 5, 0.1);
  }
  dl::set_audio_reencoder(nullptr);
  fs::remove_all(dir);
}

}  // namespace
