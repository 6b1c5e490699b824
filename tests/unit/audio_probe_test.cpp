// The true length of every form of audio a listener's folder holds, read from
// files ffmpeg makes here, and the files a player would not play whole
// written again so that it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "downloads/audio/probe.h"
#include "downloads/stored_audio.h"
#include "support/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace audio = zvk::downloads::audio;
using zvk::test::ffmpeg;
using zvk::test::quoted;
using zvk::test::tone;

// A file that does not open gives default facts, not an error, so a caller sees only what the
// facts say.
audio::AudioFacts probe_file(const fs::path& path) {
  auto bytes = audio::FileBytes::open(path);
  if (!bytes) return {};
  return audio::probe_audio(**bytes);
}

// The suite shares one folder, so a file encoded for one test can be used again by another. File
// names are therefore a common namespace: two tests that use one name must mean the same content.
class AudioFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zvk-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    // The helper's text is empty when nothing is missing; otherwise it becomes the reason shown
    // for the skip. A skip in SetUp keeps the test body from running.
    if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
  }
  // A file made once for the suite by `args` (ffmpeg's, with OUT for the file).
  static fs::path made(const std::string& name, const std::string& args) {
    fs::path path = dir_ / name;
    // The name alone decides reuse. Calling again with the same name and other arguments returns
    // the first file, so new arguments need a new name.
    if (fs::exists(path)) return path;
    std::string command = args;
    // Only the first OUT is replaced, and it must be there: without it find gives npos and replace
    // throws.
    command.replace(command.find("OUT"), 3, quoted(path));
    EXPECT_TRUE(ffmpeg(command)) << command;
    return path;
  }
  // Unlike made(), this joins the parts again on each call and does not look for an earlier file.
  static fs::path joined(const std::string& name, const std::vector<fs::path>& parts) {
    fs::path path = dir_ / name;
    zvk::test::join_files(parts, path);
    return path;
  }
  static inline fs::path dir_;
};

// A tone whose second half is loud noise: a variable bit rate that a guess
// from the first frames gets wrong.
std::string quiet_then_loud(double seconds) {
  // For 6 seconds this gives "3.000000", used for both halves: three seconds of tone at a
  // hundredth of its volume, then three of pink noise.
  std::string half = std::to_string(seconds / 2);
  return "-f lavfi -i sine=frequency=300:duration=" + half + " -f lavfi -i anoisesrc=d=" + half +
         ":c=pink -filter_complex \"[0:a]volume=0.01[q];[q][1:a]concat=n=2:v=0:a=1,aformat=channel_layouts=stereo\"";
}

// Lengths counted in samples are held to a millisecond, while most framed codecs get room for
// padding and whole frames. The widest margin is for 8000 Hz MPEG audio: a frame of 576 samples
// lasts 72 ms there, so 0.2 s is less than three frames.
TEST_F(AudioFiles, EveryFormTellsItsTrueLength) {
  struct Case {
    const char* name;
    std::string args;
    audio::Format format;
    const char* codec;
    double seconds;
    double within;
  };
  const std::string t3 = tone(3);
  const std::vector<Case> cases = {
      {"cbr.mp3", t3 + " -c:a libmp3lame -b:a 128k OUT", audio::Format::Mpeg, "mp3", 3, 0.06},
      {"cbr-bare.mp3", t3 + " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 OUT", audio::Format::Mpeg, "mp3",
       3, 0.06},
      {"vbr.mp3", quiet_then_loud(6) + " -c:a libmp3lame -q:a 2 OUT", audio::Format::Mpeg, "mp3", 6, 0.06},
      {"vbr-bare.mp3", quiet_then_loud(6) + " -c:a libmp3lame -q:a 2 -write_xing 0 OUT", audio::Format::Mpeg, "mp3", 6,
       0.06},
      {"mpeg2-mono.mp3", t3 + " -ac 1 -ar 22050 -c:a libmp3lame OUT", audio::Format::Mpeg, "mp3", 3, 0.08},
      {"mpeg25.mp3", t3 + " -ac 1 -ar 8000 -c:a libmp3lame OUT", audio::Format::Mpeg, "mp3", 3, 0.2},
      {"layer2.mp2", t3 + " -c:a mp2 OUT", audio::Format::Mpeg, "mp2", 3, 0.06},
      {"raw.aac", t3 + " -c:a aac -f adts OUT", audio::Format::Adts, "aac", 3, 0.06},
      {"cd.flac", t3 + " -c:a flac OUT", audio::Format::Flac, "flac", 3, 0.001},
      {"hires.flac", t3 + " -ar 192000 -sample_fmt s32 -c:a flac OUT", audio::Format::Flac, "flac", 3, 0.001},
      {"u8-mono.wav", t3 + " -ac 1 -c:a pcm_u8 OUT", audio::Format::Wav, "pcm", 3, 0.001},
      {"s24.wav", t3 + " -c:a pcm_s24le OUT", audio::Format::Wav, "pcm", 3, 0.001},
      {"float.wav", t3 + " -c:a pcm_f32le OUT", audio::Format::Wav, "float", 3, 0.001},
      {"surround.wav", t3 + " -ac 6 -c:a pcm_s16le OUT", audio::Format::Wav, "pcm", 3, 0.001},
      {"ima.wav", t3 + " -ac 1 -c:a adpcm_ima_wav OUT", audio::Format::Wav, "ima-adpcm", 3, 0.06},
      {"rf64.wav", t3 + " -c:a pcm_s16le -rf64 always OUT", audio::Format::Wav, "pcm", 3, 0.001},
      {"vorbis.ogg", t3 + " -c:a libvorbis OUT", audio::Format::Ogg, "vorbis", 3, 0.001},
      {"opus.opus", t3 + " -c:a libopus OUT", audio::Format::Ogg, "opus", 3, 0.001},
      {"aac.m4a", t3 + " -c:a aac OUT", audio::Format::Mp4, "aac", 3, 0.06},
      {"faststart.m4a", t3 + " -c:a aac -movflags +faststart OUT", audio::Format::Mp4, "aac", 3, 0.06},
      {"fragments.m4a", t3 + " -c:a aac -movflags +frag_keyframe+empty_moov -frag_duration 500000 -f mp4 OUT",
       audio::Format::Mp4, "aac", 3, 0.06},
      {"alac.m4a", t3 + " -c:a alac OUT", audio::Format::Mp4, "alac", 3, 0.001},
      {"video.m4a", "-f lavfi -i testsrc=size=64x64:rate=5:duration=3 " + t3 + " -c:v mpeg4 -c:a aac -f mp4 OUT",
       audio::Format::Mp4, "aac", 3, 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::AudioFacts facts = probe_file(made(c.name, c.args));
    EXPECT_EQ(facts.format, c.format);
    EXPECT_EQ(facts.codec, c.codec);
    // This must stop the case, because the next check dereferences the optional.
    ASSERT_TRUE(facts.duration_ms.has_value());
    EXPECT_NEAR(*facts.duration_ms / 1000.0, c.seconds, c.within);
    EXPECT_TRUE(facts.whole());
  }
}

// Both links count toward the 5 seconds whether or not they match. Only the chain of alike links
// is reported as needing a mend; the other two are measured in full and left as chains.
TEST_F(AudioFiles, ChainedOggCountsEveryLink) {
  auto links = zvk::test::make_ogg_links(dir_ / "links");
  struct Case {
    const char* name;
    fs::path file;
    bool alike;
  } cases[] = {{"alike", joined("alike.ogg", {links.vorbis, links.vorbis_alike}), true},
               {"unlike setup", joined("unlike.ogg", {links.vorbis, links.vorbis_unlike}), false},
               {"vorbis then opus", joined("mixed.ogg", {links.vorbis, links.opus_alike}), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::AudioFacts facts = probe_file(c.file);
    ASSERT_TRUE(facts.ogg.has_value());
    EXPECT_EQ(facts.ogg->links.size(), 2u);
    EXPECT_NEAR(*facts.duration_ms / 1000.0, 5, 0.001);
    EXPECT_EQ(facts.ogg->links_alike(), c.alike);
    EXPECT_EQ(facts.needs_mend(), c.alike);
  }
}

TEST_F(AudioFiles, CutAndForeignFilesAreNotWhole) {
  fs::path mp3 = made("cut-source.mp3", tone(3) + " -c:a libmp3lame OUT");
  fs::path wav = made("cut-source.wav", tone(3) + " -c:a pcm_s16le OUT");
  fs::path m4a = made("cut-source.m4a", tone(3) + " -c:a aac OUT");
  // Keeps the given share of the bytes, rounded down, plus one: half of a 1001-byte file is 500 +
  // 1 = 501 bytes. The headers are not adjusted, so the WAV still announces the full length of its
  // data.
  auto cut = [](const fs::path& from, const std::string& name, double share) {
    std::string bytes = zvk::test::file_bytes(from);
    fs::path to = dir_ / name;
    zvk::test::write_bytes(to,
                           bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * share) + 1));
    return to;
  };
  std::string noise(40000, '\0');
  // The remainder stays within 0 to 250, starting 13, 151, so the byte 0xFF that opens an MPEG
  // frame sync cannot occur. The noise is the same on each run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  fs::path random = dir_ / "noise.mp3";
  zvk::test::write_bytes(random, noise);
  fs::path empty = dir_ / "empty.mp3";
  zvk::test::write_bytes(empty, "");
  struct Case {
    const char* name;
    fs::path file;
  } cases[] = {{"mp3 cut mid-frame", cut(mp3, "cut.mp3", 0.5)},
               {"wav whose data runs past its end", cut(wav, "cut.wav", 0.5)},
               {"m4a cut before its movie box", cut(m4a, "cut.m4a", 0.5)},
               {"bytes that are not audio", random},
               {"an empty file", empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(probe_file(c.file).whole());
  }
}

// Each case a file a player takes a wrong length of, or cannot start: after
// the mend, ffmpeg's reader of the headers (which trusts the first index
// frame, as the web view's media stack does) finds the true length, and
// decoding gives all of it.
TEST_F(AudioFiles, FilesAPlayerWouldCutShortAreWrittenAsOneStream) {
  fs::path segments = dir_ / "segments";
  // The 9 passed here matches the length the table expects of the joined segments.
  ASSERT_TRUE(zvk::test::make_mp3_segments(segments, 9));
  fs::path vbr = made("mend-vbr-bare.mp3", quiet_then_loud(8) + " -c:a libmp3lame -q:a 2 -write_xing 0 OUT");
  fs::path clean = made("mend-clean.mp3", tone(5) + " -c:a libmp3lame -id3v2_version 0 OUT");
  fs::path junk = dir_ / "junk.mp3";
  std::string prefix(20000, '\0');
  // Values that would be 0xFF become 0, as at i = 168, where 168 * 131 + 7 leaves 255. The prefix
  // therefore cannot hold a false frame sync, and the first real one lies in the clean file after
  // it.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    prefix[i] = static_cast<char>((i * 131 + 7) % 256 == 0xFF ? 0 : (i * 131 + 7) % 256);
  zvk::test::write_bytes(junk, prefix + zvk::test::file_bytes(clean));
  auto links = zvk::test::make_ogg_links(dir_ / "links");
  struct Case {
    const char* name;
    fs::path file;
    double seconds;
    // Passed to both measure_and_mend and the later needs_mend. It is set for the joined segments
    // alone; the other cases must be found in need of a mend without it.
    bool one_stream;
  } cases[] = {
      {"HLS segments laid end to end", joined("joined.mp3", zvk::test::segments_in(segments)), 9, true},
      {"variable bit rate without an index", vbr, 8, false},
      {"junk before the first frame", junk, 5, false},
      {"a chained Vorbis of alike links", joined("chained.ogg", {links.vorbis, links.vorbis_alike}), 5, false},
      {"a chained Opus of alike links", joined("chained.opus", {links.opus, links.opus_alike}), 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mend rewrites the file it is given, so it works on a copy. The sources stay as made for
    // other tests that take them from the shared folder.
    fs::path file = dir_ / ("mended-" + c.file.filename().string());
    fs::copy_file(c.file, file, fs::copy_options::overwrite_existing);
    auto measured = zvk::downloads::measure_and_mend(file, file.string() + ".part", c.one_stream);
    ASSERT_TRUE(measured) << measured.error_text();
    EXPECT_TRUE(measured->mended);
    // The second path is only for work in progress and must be gone once the call has succeeded.
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    // The reported size must be that of the file after the rewrite, not of the one that was
    // measured first.
    EXPECT_EQ(measured->bytes, fs::file_size(file));
    EXPECT_NEAR(*measured->duration_ms / 1000.0, c.seconds, 0.1);
    // The header reading is checked for MP3 only; the decoded length below is checked for the Ogg
    // cases as well.
    if (file.extension() == ".mp3") EXPECT_NEAR(zvk::test::probed_seconds(file), c.seconds, 0.1);
    EXPECT_NEAR(zvk::test::decoded_seconds(file), c.seconds, 0.1);
    // Looking at the result again under the same flag must ask for nothing more, or each later
    // look would rewrite the file. A mended chain must also have become a single link.
    audio::AudioFacts again = probe_file(file);
    EXPECT_FALSE(again.needs_mend(c.one_stream));
    if (again.ogg) EXPECT_EQ(again.ogg->links.size(), 1u);
  }
}

// Guards against needless rewriting. Length is not checked here; what matters is that the call
// succeeds, reports no mend and leaves the content byte for byte the same.
TEST_F(AudioFiles, FilesThatPlayWholeStayAsTheyAre) {
  for (const fs::path& file :
       {made("keep-cbr.mp3", tone(3) + " -c:a libmp3lame OUT"),
        made("keep-vbr.mp3", quiet_then_loud(4) + " -c:a libmp3lame -q:a 2 OUT"),
        made("keep.aac", tone(3) + " -c:a aac -f adts OUT"), made("keep.ogg", tone(3) + " -c:a libvorbis OUT")}) {
    SCOPED_TRACE(file.filename().string());
    // Read before the call, since measure_and_mend works on this very path and there is no copy to
    // compare with.
    std::string before = zvk::test::file_bytes(file);
    auto measured = zvk::downloads::measure_and_mend(file, file.string() + ".part");
    ASSERT_TRUE(measured);
    EXPECT_FALSE(measured->mended);
    EXPECT_EQ(zvk::test::file_bytes(file), before);
  }
  // A download made one stream stays one on the next look.
  fs::path one = made("keep-one.mp3", tone(3) + " -c:a libmp3lame OUT");
  // The flag is true here, unlike in the loop above: asking for one stream must not by itself
  // force a rewrite of a file that already is one.
  auto measured = zvk::downloads::measure_and_mend(one, one.string() + ".part", true);
  ASSERT_TRUE(measured);
  EXPECT_FALSE(measured->mended);
}

}  // namespace
