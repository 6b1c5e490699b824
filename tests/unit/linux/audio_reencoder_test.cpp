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
using zvk::test::ffmpeg;
using zvk::test::quoted;
using zvk::test::tone;

TEST(AudioReencoder, AChainedOggOfUnlikeLinksBecomesOneStream) {
  if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
  fs::path dir = fs::temp_directory_path() / ("zvk-reencode-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto made = [&](const std::string& name, const std::string& args) {
    EXPECT_TRUE(ffmpeg(args + " " + quoted(dir / name))) << args;
    return dir / name;
  };
  fs::path first = made("first.ogg", tone(2, 440) + " -ac 2 -ar 44100 -c:a libvorbis");
  fs::path other_rate = made("rate.ogg", tone(3, 660) + " -ac 1 -ar 48000 -c:a libvorbis -q:a 8 -serial_offset 5");
  fs::path opus = made("opus.ogg", tone(3, 660) + " -c:a libopus -serial_offset 9 -f ogg");
  fs::path opus_first = made("opus-first.ogg", tone(2, 440) + " -c:a libopus -f ogg");
  struct Case {
    const char* name;
    std::vector<fs::path> links;
    const char* codec;
  } cases[] = {{"another rate, channels and setup", {first, other_rate}, "vorbis"},
               {"Vorbis, then Opus", {first, opus}, "vorbis"},
               {"Opus, then Vorbis", {opus_first, other_rate}, "opus"}};
  dl::set_audio_reencoder(zvk::platform::make_audio_reencoder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / "chained.ogg";
    zvk::test::join_files(c.links, file);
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
    EXPECT_NEAR(zvk::test::decoded_seconds(file), 5, 0.1);
  }
  dl::set_audio_reencoder(nullptr);
  fs::remove_all(dir);
}

}  // namespace
