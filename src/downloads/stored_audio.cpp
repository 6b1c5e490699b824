#include "downloads/stored_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "downloads/audio/probe.h"
#include "downloads/media_scheme.h"
#include "shell/read_args.h"

namespace zvk::downloads {

namespace {

bool is_import(const Json& track) {
  return json_str_field(track, "sourceProvider") == "local" && json_str_field(track, "id").starts_with("local:");
}

bool has_length(const Json& track) {
  if (!track.is_object()) return false;
  auto it = track.find("durationMs");
  return it != track.end() && it->is_number() && it->get<double>() > 0;
}

// A download of an HLS stream of MPEG audio: its segments were laid end to
// end, each with its own tag and index frame, by versions before the join.
bool is_hls_mpeg(const Json& track) {
  return base::lower_ascii(json_str_field(track, "streamUrl")).find(".m3u8") != std::string::npos &&
         audio_mime_type(json_str_field(track, "mime"), json_str_field(track, "file")) == "audio/mpeg";
}

// Forces a file another writer made to disk before it takes a stored name.
Result<void> sync_written(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::file_error(errno, "open " + file.string());
  auto synced = base::sync_file(fd, "sync " + file.string());
  ::close(fd);
  return synced;
}

Result<void> move_into_place(const std::filesystem::path& temp, const std::filesystem::path& file) {
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return base::file_error(code, "rename " + temp.string());
  }
  return base::sync_folder(file.parent_path());
}

std::mutex& reencoder_mutex() {
  static std::mutex mutex;
  return mutex;
}
AudioReencoder& reencoder_slot() {
  static AudioReencoder reencoder;
  return reencoder;
}

// A chained Ogg whose links cannot be joined as they are: encoded again as
// one stream of its first link's codec, rate and channels.
std::optional<ReencodeTarget> reencode_target(const audio::AudioFacts& facts) {
  if (!facts.ogg || !facts.ogg->chained() || facts.ogg->links_alike() || facts.truncated) return std::nullopt;
  const audio::OggStream* first = facts.ogg->links.front().sound();
  if (!first) return std::nullopt;
  ReencodeTarget target;
  target.codec = first->codec == "opus" ? "opus" : "vorbis";
  target.sample_rate = target.codec == "opus" ? 48000 : first->sample_rate;
  target.channels = std::clamp(first->channels, 1, 8);
  return target;
}

struct Candidate {
  std::string local_id;
  std::string file;
  bool import = false;
};

// A file an earlier version stored, measured and mended beside itself; none
// when it is right as it is.
std::optional<MeasuredAudio> mend_candidate(const std::filesystem::path& music_dir, const Candidate& c) {
  std::filesystem::path file = music_dir / c.file;
  if (!c.import) {
    // Joined by this version already: its first frame indexes it whole.
    auto bytes = audio::FileBytes::open(file);
    if (!bytes) return std::nullopt;
    audio::Reader reader(**bytes);
    if (audio::indexed_to_end(reader)) return std::nullopt;
  }
  auto measured = measure_audio(file, music_dir / (c.file + ".part"), !c.import);
  // Cut short by a quit: the next start mends it whole.
  if (!measured || (measured->unmended && rt::closing())) return std::nullopt;
  if (!(measured->mended || (c.import && measured->duration_ms))) return std::nullopt;
  return *measured;
}

}  // namespace

void set_audio_reencoder(AudioReencoder reencoder) {
  std::lock_guard lock(reencoder_mutex());
  reencoder_slot() = std::move(reencoder);
}

Result<MeasuredAudio> measure_audio(const std::filesystem::path& file, const std::filesystem::path& temp,
                                    bool one_stream) {
  auto bytes = audio::FileBytes::open(file);
  if (!bytes) return bytes.error();
  audio::AudioFacts facts = audio::probe_audio(**bytes);
  MeasuredAudio measured{(*bytes)->size(), facts.duration_ms, false};
  if (auto target = reencode_target(facts)) {
    AudioReencoder reencode;
    {
      std::lock_guard lock(reencoder_mutex());
      reencode = reencoder_slot();
    }
    if (!reencode) return measured;
    auto done = reencode(file, temp, *target);
    if (done) done = sync_written(temp);
    std::error_code ec;
    auto size = std::filesystem::file_size(temp, ec);
    if (!done || ec) {
      ::unlink(temp.c_str());
      measured.unmended = done ? base::file_error(ec.value(), "size " + temp.string()) : done.error();
      return measured;
    }
    measured.bytes = size;
    measured.mended = true;
    return measured;
  }
  // A quit does not wait for a long file.
  auto mended = audio::mend_audio(file, temp, facts, one_stream, [] { return rt::closing(); });
  if (!mended) {
    measured.unmended = mended.error();
  } else if (*mended) {
    measured.bytes = **mended;
    measured.mended = true;
  }
  return measured;
}

Result<MeasuredAudio> measure_and_mend(const std::filesystem::path& file, const std::filesystem::path& temp,
                                       bool one_stream) {
  auto measured = measure_audio(file, temp, one_stream);
  if (!measured || !measured->mended) return measured;
  if (auto moved = move_into_place(temp, file); !moved) {
    std::error_code ec;
    measured->bytes = std::filesystem::file_size(file, ec);
    measured->mended = false;
    measured->unmended = moved.error();
  }
  return measured;
}

rt::Task<void> mend_stored_audio(App& app, std::shared_ptr<Downloads> downloads) {
  std::vector<Candidate> candidates;
  {
    auto guard = co_await downloads->mutex.lock();
    for (const Json& track : downloads->core.data.tracks) {
      Candidate c{json_str_field(track, "localId"), json_str_field(track, "file"), is_import(track)};
      if (c.local_id.empty() || !is_bare_file_name(c.file)) continue;
      if (c.import ? !has_length(track) : is_hls_mpeg(track)) candidates.push_back(std::move(c));
    }
  }
  for (const Candidate& c : candidates) {
    if (rt::closing()) co_return;
    auto measured =
        co_await rt::run_blocking([music_dir = downloads->music_dir, c] { return mend_candidate(music_dir, c); });
    if (!measured) continue;
    const std::filesystem::path temp = downloads->music_dir / (c.file + ".part");
    std::uint64_t save = 0;
    {
      auto guard = co_await downloads->mutex.lock();
      Json* track = nullptr;
      for (Json& t : downloads->core.data.tracks) {
        if (json_str_field(t, "localId") == c.local_id && json_str_field(t, "file") == c.file) track = &t;
      }
      // Removed meanwhile: its file is not put back.
      bool kept = track != nullptr;
      if (kept && measured->mended) {
        kept = co_await rt::run_blocking(
            [temp, file = downloads->music_dir / c.file] { return move_into_place(temp, file).ok(); });
      } else if (measured->mended) {
        co_await rt::run_blocking([temp] { ::unlink(temp.c_str()); });
      }
      if (kept) {
        (*track)["bytes"] = measured->bytes;
        if (c.import && measured->duration_ms) (*track)["durationMs"] = *measured->duration_ms;
        downloads->core.track_changed(c.local_id);
        downloads->core.tracks_changed();
        save = queue_store_save(*downloads);
        notify_downloads(app, downloads);
      }
    }
    if (save) co_await downloads->store_writer.saved(save);
  }
}

std::string stored_file_state(const std::filesystem::path& music_dir, const Json& track) {
  std::string file = json_str_field(track, "file");
  if (!is_bare_file_name(file)) return "missing";
  auto bytes = audio::FileBytes::open(music_dir / file);
  if (!bytes) return "missing";
  auto stored = track.is_object() ? track.find("bytes") : track.end();
  // Written whole, it had this size: now it has another.
  if (track.is_object() && stored != track.end() && stored->is_number_integer() &&
      stored->get<std::int64_t>() != static_cast<std::int64_t>((*bytes)->size()))
    return "damaged";
  return audio::probe_audio(**bytes).whole() ? "unsupported" : "damaged";
}

std::uint64_t served_audio_start(int fd, std::uint64_t size) {
  std::uint64_t at = 0;
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 10> head{};
    if (::pread(fd, head.data(), head.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(head.size())) break;
    std::uint64_t tag = audio::id3v2_size(head);
    if (!tag || at + tag >= size) break;
    at += tag;
  }
  return at >= kServedTagLimit ? at : 0;
}

}  // namespace zvk::downloads

namespace zvk {

rt::Task<void> downloads_file_state(Invocation inv) {
  using namespace downloads;
  auto state = state_arg<Downloads>(inv);
  auto args = read_args(inv, std::move(state), command_text_arg(inv, "id"));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args)->shared_from_this();
  std::string id = std::move(std::get<1>(*args));
  std::optional<Json> track;
  {
    auto guard = co_await downloads->mutex.lock();
    for (const Json& t : downloads->core.data.tracks) {
      if (json_str_field(t, "localId") == id) {
        track = t;
        break;
      }
    }
  }
  if (!track) co_return inv.responder.resolve("missing");
  std::string answer = co_await rt::run_blocking(
      [music_dir = downloads->music_dir, track = std::move(*track)] { return stored_file_state(music_dir, track); });
  inv.responder.resolve(answer);
}

}  // namespace zvk
