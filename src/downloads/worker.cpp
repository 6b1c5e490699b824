// The download worker: attempts, the progressive transfer, the finish.
#include "downloads/worker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "downloads/hls.h"
#include "downloads/hls_rules.h"
#include "downloads/pump.h"
#include "downloads/state.h"
#include "shell/app.h"

namespace zvk::downloads {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxArtworkBytes = 10 * 1024 * 1024;
// The service's answers about a track (its data, a playback link) are small:
// a longer one is cut off as it arrives.
constexpr std::uint64_t kMaxServiceAnswerBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

std::string percent_encode_id(std::string_view id) {
  std::string out;
  base::append_percent_encoded(out, id, [](unsigned char c) { return !std::isalnum(c) || c >= 0x80; });
  return out;
}

http::Headers service_headers(const Service& service) {
  http::Headers headers = {{"Accept", "application/json"}};
  if (auto token = service.token ? service.token() : std::nullopt) {
    headers.emplace_back("Authorization", "Bearer " + *token);
  }
  return headers;
}

// Visible ASCII or tab only; anything else reads as no content type.
std::string content_type_of(const http::Head& head) {
  auto value = head.header("Content-Type");
  if (!value) return {};
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  return *value;
}

bool is_final_failure(const std::string& message) {
  for (std::string_view word :
       {std::string_view("DRM"), std::string_view("зашифрован"), std::string_view("не поддерживается"),
        std::string_view("не аудиофайл"), kTooLargeWord}) {
    if (message.find(word) != std::string::npos) return true;
  }
  return false;
}

Job* find_job(Data& data, const std::string& id) {
  auto it = std::find_if(data.jobs.begin(), data.jobs.end(), [&](const Job& job) { return job.id == id; });
  return it == data.jobs.end() ? nullptr : &*it;
}

// The track's current data from the service, merged over the working copy:
// only the fields a track has, of their kinds and sizes, so no answer gives
// the stored track what the store or the page cannot hold. Every failure
// leaves the track as it was.
rt::Task<void> refresh_track(const Downloads& downloads, Json& track, const rt::CancelSignal& cancel) {
  http::Request request;
  request.url = downloads.service.api_base + "/tracks/" + percent_encode_id(json_str_field(track, "id"));
  request.headers = service_headers(downloads.service);
  request.timeout = downloads.timing.service_timeout;
  request.max_body = kMaxServiceAnswerBytes;
  auto response = co_await fetch_for_job(downloads, std::move(request), cancel);
  if (!response || response->head.status < 200 || response->head.status > 299) co_return;
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) co_return;
  auto data = body.find("data");
  if (data == body.end()) co_return;
  merge_track_fields(track, *data);
}

rt::Task<Result<std::string>> request_stream_link(const Downloads& downloads, const Json& track,
                                                  const rt::CancelSignal& cancel) {
  http::Request request;
  request.method = "POST";
  request.url = downloads.service.api_base + "/tracks/" + percent_encode_id(json_str_field(track, "id")) + "/" +
                json_str_field(track, "sourceProvider") + "-playback";
  request.headers = service_headers(downloads.service);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = "{}";
  request.timeout = downloads.timing.service_timeout;
  request.max_body = kMaxServiceAnswerBytes;
  auto response = co_await fetch_for_job(downloads, std::move(request), cancel, kServiceAnswerText);
  if (!response) co_return response.error();
  long status = response->head.status;
  if (status < 200 || status > 299) {
    co_return make_error("Сервис не выдал ссылку на аудио (" + std::to_string(status) + ").");
  }
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) co_return make_error(std::string(kServiceAnswerText));
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      auto link = data->find("streamUrl");
      if (link != data->end() && link->is_string()) co_return link->get<std::string>();
    }
  }
  co_return make_error("Сервис не вернул ссылку на аудио.");
}

// Whether the first bytes of the file, past leading white space, start a playlist.
bool starts_with_playlist(std::string_view head) {
  std::string text = base::utf8_lossy(head);
  return hls::trim_unicode_space(text).starts_with("#EXTM3U");
}

// The next event of a transfer: each wait has its own deadline and gives way
// to a cancel at once.
rt::Task<Result<http::Transfer::Event>> next_transfer_event(http::Transfer& transfer, const rt::CancelSignal& cancel,
                                                            std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (cancel.cancelled()) co_return make_error(std::string(kCancelledText));
    auto now = Clock::now();
    if (now >= deadline) co_return make_error("Сервер долго не отвечает.");
    auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
    auto event = co_await transfer.next(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                        std::chrono::milliseconds(1));
    if (event.kind == http::Transfer::Event::kIdle) continue;
    if (event.kind == http::Transfer::Event::kError) co_return make_error(event.data);
    co_return event;
  }
}

rt::Task<Result<Attempt>> download_progressive(App& app, std::shared_ptr<Downloads> downloads, std::string link,
                                               std::filesystem::path temp_path, std::string job_id,
                                               std::shared_ptr<rt::CancelSignal> cancel) {
  auto url = require_https_url(link);
  if (!url) co_return url.error();
  const Timing timing = downloads->timing;
  auto transfer = downloads->http->start(http::Request{"GET", *url, {}, std::nullopt, {}, 0});

  auto first = co_await next_transfer_event(*transfer, *cancel, timing.piece_timeout);
  if (!first) co_return first.error();
  const http::Head& head = transfer->head();
  if (head.status < 200 || head.status > 299) co_return make_error("Сервер аудио: HTTP " + std::to_string(head.status));
  std::string content_type = content_type_of(head);
  std::string lowered = base::lower_ascii(content_type);
  for (const char* marker : {"mpegurl", "text/", "json", "html"}) {
    if (lowered.find(marker) != std::string::npos) co_return make_error("Сервер вернул не аудиофайл.");
  }
  std::uint64_t expected = head.content_length.value_or(0);
  const std::uint64_t limit = downloads->limits.audio_bytes;
  if (expected > limit) co_return make_error(std::string(kAudioTooLargeText));

  auto open_temp = [temp_path]() -> Result<std::shared_ptr<std::FILE>> {
    std::FILE* f = std::fopen(temp_path.c_str(), "wb");
    if (!f) return base::file_error(errno, "download file");
    return rt::own_file(f);
  };
  auto opened = co_await rt::run_blocking(std::move(open_temp));
  if (!opened) co_return opened.error();
  std::shared_ptr<std::FILE> file = *opened;

  std::uint64_t received = 0;
  ProgressTicks ticks(timing.progress_interval);
  auto progress_of = [expected](std::uint64_t bytes) {
    return expected ? std::min(99.0, static_cast<double>(bytes) / static_cast<double>(expected) * 100.0) : 0.0;
  };
  http::Transfer::Event event = std::move(*first);
  Result<void> transferred;
  while (event.kind == http::Transfer::Event::kPiece) {
    if (received + event.data.size() > limit) {
      transferred = make_error(std::string(kAudioTooLargeText));
      break;
    }
    auto write_piece = [file, &event]() -> Result<void> {
      if (std::fwrite(event.data.data(), 1, event.data.size(), file.get()) != event.data.size()) {
        return base::file_error(errno, "download file");
      }
      return {};
    };
    transferred = co_await rt::run_blocking(std::move(write_piece));
    if (!transferred) break;
    received += event.data.size();
    transfer->give_back(std::move(event.data));
    if (ticks.due()) co_await report_progress(app, *downloads, job_id, progress_of(received), received);
    auto next = co_await next_transfer_event(*transfer, *cancel, timing.piece_timeout);
    if (!next) {
      transferred = next.error();
      break;
    }
    event = std::move(*next);
  }
  // The last count, which the throttle may have held back, however the transfer ended.
  if (ticks.held()) co_await report_progress(app, *downloads, job_id, progress_of(received), received);
  if (!transferred) co_return transferred.error();

  auto close_temp = [file = std::move(file)]() mutable -> Result<void> {
    auto finished = flush_to_disk(file.get());
    file.reset();
    return finished;
  };
  auto closed = co_await rt::run_blocking(std::move(close_temp));
  if (!closed) co_return closed.error();

  if (received == 0 || (head.content_length && received != expected)) {
    co_return make_error("Аудиофайл скачан не полностью.");
  }
  auto read_start = [temp_path]() -> Result<std::string> {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(temp_path.c_str(), "rb"));
    if (!in) return base::file_error(errno, "download file");
    char buffer[64];
    std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    if (n == 0 && std::ferror(in.get())) return base::file_error(errno, "download file");
    return std::string(buffer, n);
  };
  auto start = co_await rt::run_blocking(std::move(read_start));
  if (!start) co_return start.error();
  if (starts_with_playlist(*start)) co_return make_error("HLS-загрузка пока не поддерживается.");
  co_return Attempt{content_type, received};
}

rt::Task<Result<Attempt>> run_attempt(App& app, std::shared_ptr<Downloads> downloads, const Json& track,
                                      std::filesystem::path temp_path, std::string job_id,
                                      std::shared_ptr<rt::CancelSignal> cancel) {
  if (is_drm_track(track)) co_return make_error(std::string(kDrmText));
  std::string link;
  if (is_yandex_or_deezer_track(track)) {
    auto requested = co_await request_stream_link(*downloads, track, *cancel);
    if (!requested) co_return requested.error();
    link = std::move(*requested);
  } else {
    link = json_str_field(track, "streamUrl");
  }
  if (base::lower_ascii(link).find(".m3u8") != std::string::npos) {
    co_return co_await download_hls(app, std::move(downloads), link, temp_path, job_id, cancel);
  }
  co_return co_await download_progressive(app, std::move(downloads), link, temp_path, job_id, cancel);
}

using Artwork = std::optional<std::string>;

// The artwork bytes of a finished download, or none; an error only when a
// cancel cut the fetch short. Fetched before the finish takes the downloads
// mutex, so playback lookups never wait on it.
rt::Task<Result<Artwork>> fetch_artwork(const Downloads& downloads, const Json& track, const rt::CancelSignal& cancel) {
  auto url = require_https_url(json_str_field(track, "artworkUrl"));
  if (!url) co_return Artwork();
  http::Request request;
  request.url = *url;
  request.timeout = downloads.timing.artwork_timeout;
  request.max_body = kMaxArtworkBytes - 1;
  // The audio is in: a quit that began meanwhile must not store the track
  // for good without its cover. The stop cuts the fetch short, and the job
  // then resumes at the next start.
  request.while_closing = true;
  auto response = co_await fetch_for_job(downloads, std::move(request), cancel);
  if (!response && response.error_text() == kCancelledText) co_return response.error();
  if (!response) co_return Artwork();
  auto type = response->head.header("Content-Type");
  if (!type || type->size() < 6 || !type->starts_with("image/")) co_return Artwork();
  for (char c : *type) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) co_return Artwork();
  }
  if (response->head.status < 200 || response->head.status > 299) co_return Artwork();
  if (response->body.size() >= kMaxArtworkBytes) co_return Artwork();
  co_return Artwork(std::move(response->body));
}

// Removes the files on the blocking pool; a failure is ignored.
rt::Task<void> remove_files(std::vector<std::filesystem::path> paths) {
  co_await rt::run_blocking([paths = std::move(paths)] {
    std::error_code ec;
    for (const auto& path : paths) std::filesystem::remove(path, ec);
  });
}

}  // namespace

rt::Task<void> run_download_job(App& app, std::shared_ptr<Downloads> downloads, std::string job_id,
                                std::shared_ptr<rt::CancelSignal> cancel) {
  const std::string audio_name = job_id + ".audio";
  const std::filesystem::path temp_path = downloads->music_dir / (audio_name + ".part");

  Json track;
  {
    auto guard = co_await downloads->mutex.lock();
    if (Job* job = find_job(downloads->core.data, job_id)) track = job->track;
  }

  std::string last_failure;
  std::optional<Attempt> success;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (cancel->cancelled()) {
      last_failure = std::string(kCancelledText);
      break;
    }
    if (attempt > 0) co_await refresh_track(*downloads, track, *cancel);
    auto result = co_await run_attempt(app, downloads, track, temp_path, job_id, cancel);
    if (result) {
      success = std::move(*result);
      break;
    }
    co_await remove_files({temp_path});
    // Quitting is no failure: the job stays as the store has it and resumes
    // at the next start. A cancel the listener asked for still ends it.
    if (rt::closing() && !cancel->cancelled()) co_return;
    bool final = cancel->cancelled() || is_final_failure(result.error_text());
    last_failure = result.error_text();
    if (final || attempt == 2) break;
    co_await rt::sleep_for(downloads->timing.retry_step * (attempt + 1));
  }

  std::optional<std::string> artwork;
  if (success) {
    auto fetched = co_await fetch_artwork(*downloads, track, *cancel);
    if (fetched) {
      artwork = std::move(*fetched);
    } else {
      // The listener's cancel also ends the cover's fetch: the job ends
      // cancelled, as during its audio.
      success.reset();
      last_failure = fetched.error_text();
      co_await remove_files({temp_path});
    }
  }

  // The files go in place before the mutex is taken: no one else names them
  // until the store lists the track.
  const std::filesystem::path music_dir = downloads->music_dir;
  bool renamed = false;
  std::optional<std::string> artwork_name;
  if (success) {
    auto move_audio = [temp_path, target = music_dir / audio_name] {
      std::error_code ec;
      std::filesystem::rename(temp_path, target, ec);
      return !ec;
    };
    renamed = co_await rt::run_blocking(std::move(move_audio));
    if (renamed && artwork) {
      std::string name = job_id + ".cover";
      auto write_cover = [path = music_dir / name, &artwork] {
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
        if (!out) return false;
        bool ok = std::fwrite(artwork->data(), 1, artwork->size(), out.get()) == artwork->size();
        ok = ok && flush_to_disk(out.get());
        return std::fclose(out.release()) == 0 && ok;
      };
      if (co_await rt::run_blocking(std::move(write_cover))) artwork_name = name;
    }
    // The new names reach the disk before a store that lists them.
    if (renamed) co_await rt::run_blocking([music_dir] { (void)base::sync_folder(music_dir); });
  }

  bool cancelled = cancel->cancelled();
  bool discarded = false;
  std::uint64_t save = 0;
  {
    auto guard = co_await downloads->mutex.lock();
    Core& core = downloads->core;
    Job* job = find_job(core.data, job_id);
    // A job cancelled and then added again gives way to the new job, which
    // downloads the track afresh: its files are not stored twice.
    discarded = success && renamed && !job && cancelled;
    if (success && !renamed) {
      if (job) {
        job->status = JobState::Failed;
        job->error = "Не удалось сохранить файл.";
      }
    } else if (success && !discarded) {
      if (track.is_object()) {
        track["localId"] = job_id;
        track["file"] = audio_name;
        // Only this download's own cover: a refresh never names a file.
        track.erase("artworkFile");
        if (artwork_name) track["artworkFile"] = *artwork_name;
        track["mime"] = success->mime.empty() ? std::string("audio/mpeg") : success->mime;
        track["bytes"] = success->bytes;
        track["downloadedAt"] = base::utc_timestamp_now();
      }
      core.data.tracks.push_back(std::move(track));
      core.tracks_changed();
      if (job) {
        job->status = JobState::Saved;
        job->progress = 100.0;
        job->bytes = success->bytes;
      }
    } else if (job) {
      job->status = cancelled ? JobState::Cancelled : JobState::Failed;
      job->error = told_failure(std::move(last_failure));
    }
    save = queue_store_save(*downloads);
  }
  co_await downloads->store_writer.saved(save);
  if (discarded) co_await remove_files({music_dir / audio_name, music_dir / (job_id + ".cover")});
  // The job leaves the running ones only once its end is on disk, so no
  // running job means nothing is left to write.
  auto guard = co_await downloads->mutex.lock();
  downloads->core.running.erase(job_id);
  pump_download_queue(app, downloads);
}

}  // namespace zvk::downloads
