#pragma once
// Audio files made by ffmpeg at test time, and what ffmpeg's own tools read
// back of them: the forms a listener's folder holds, never committed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zvk::test {

// Why audio fixtures cannot be made here, or "" when they can.
inline const std::string& audio_fixtures_missing() {
  static const std::string why =
      std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0 ? "" : "needs ffmpeg";
  return why;
}

// Runs ffmpeg quietly with `args`, a shell fragment; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + args).c_str()) == 0;
}

// A tone of `seconds` at `hz`, as ffmpeg's input arguments.
inline std::string tone(double seconds, int hz = 440) {
  return "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds);
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The length ffprobe reads from the file's headers, as a player that trusts
// them takes it, in seconds; -1 when it tells none.
inline double probed_seconds(const std::filesystem::path& file) {
  std::string out = command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file));
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

// How many seconds of sound decoding the whole file gives.
inline double decoded_seconds(const std::filesystem::path& file) {
  std::string pcm =
      command_output("ffmpeg -nostdin -v error -i " + quoted(file) + " -f s16le -ac 1 -ar 8000 - 2>/dev/null");
  return static_cast<double>(pcm.size()) / 16000.0;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The files one after another in `out`, as a chained Ogg or joined HLS
// segments are.
inline void join_files(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out) {
  std::string all;
  for (const auto& part : parts) all += file_bytes(part);
  write_bytes(out, all);
}

// An HLS rendition of `seconds` of a tone in MP3 segments of two seconds,
// each with its own tag and index frame as ffmpeg's segmenter writes them:
// "index.m3u8" and "seg_NNN.mp3" in `dir`. True when made.
inline bool make_mp3_segments(const std::filesystem::path& dir, double seconds) {
  std::filesystem::create_directories(dir);
  return ffmpeg(tone(seconds) + " -ac 2 -c:a libmp3lame -b:a 128k -f segment -segment_time 2 -segment_list " +
                quoted(dir / "index.m3u8") + " -segment_list_type m3u8 -segment_format mp3 " +
                quoted(dir / "seg_%03d.mp3"));
}

// Links for chained Ogg files, made in `dir`, each with a serial number of its
// own: 2 s of 440 Hz in Vorbis and in Opus, and 3 s of 660 Hz to follow them in
// a link alike to the first (`vorbis_alike`, `opus_alike`) or in Vorbis of
// another rate, channel count and setup (`vorbis_unlike`).
struct OggLinks {
  std::filesystem::path vorbis, vorbis_alike, vorbis_unlike, opus, opus_alike;
};
inline OggLinks make_ogg_links(const std::filesystem::path& dir) {
  OggLinks links{dir / "link-vorbis.ogg", dir / "link-vorbis-alike.ogg", dir / "link-vorbis-unlike.ogg",
                 dir / "link-opus.ogg", dir / "link-opus-alike.ogg"};
  std::filesystem::create_directories(dir);
  ffmpeg(tone(2, 440) + " -ac 2 -ar 44100 -c:a libvorbis " + quoted(links.vorbis));
  ffmpeg(tone(3, 660) + " -ac 2 -ar 44100 -c:a libvorbis -serial_offset 7 " + quoted(links.vorbis_alike));
  ffmpeg(tone(3, 660) + " -ac 1 -ar 48000 -c:a libvorbis -q:a 8 -serial_offset 9 " + quoted(links.vorbis_unlike));
  ffmpeg(tone(2, 440) + " -c:a libopus -f ogg " + quoted(links.opus));
  ffmpeg(tone(3, 660) + " -c:a libopus -serial_offset 11 -f ogg " + quoted(links.opus_alike));
  return links;
}

inline std::vector<std::filesystem::path> segments_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".mp3") parts.push_back(entry.path());
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

}  // namespace zvk::test
