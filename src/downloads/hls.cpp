#include "downloads/hls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/file.h"
#include "base/url.h"
#include "downloads/hls_rules.h"
#include "downloads/state.h"
#include "downloads/stored_audio.h"

namespace zvk::downloads {

namespace {

struct FetchedPlaylist {
  std::string text;
  // Where the playlist was served from after redirects: its relative URIs
  // resolve against this address, not the one asked for.
  std::string url;
};

rt::Task<Result<FetchedPlaylist>> fetch_playlist(const Downloads& downloads, std::string url,
                                                 const rt::CancelSignal& cancel) {
  http::Request request;
  request.url = url;
  request.timeout = downloads.timing.playlist_timeout;
  request.max_body = downloads.limits.playlist_bytes;
  auto response = co_await fetch_for_job(downloads, std::move(request), cancel, kPlaylistTooLargeText);
  if (!response) co_return response.error();
  long status = response->head.status;
  if (status >= 400 && status <= 599) co_return make_error("HLS-плейлист: HTTP " + std::to_string(status));
  FetchedPlaylist fetched;
  fetched.text = hls::decode_body_text(response->body, response->head.header("Content-Type").value_or(""));
  fetched.url = response->head.url.empty() ? url : response->head.url;
  co_return fetched;
}

// Fetches one entry of the playlist and appends it to the file; the first
// bytes of the stream gather in `head`. Answers the entry's size.
rt::Task<Result<std::uint64_t>> append_entry(const Downloads& downloads, const std::string& base_url,
                                             const std::string& entry, std::shared_ptr<std::FILE> file,
                                             const rt::CancelSignal& cancel, std::string& head) {
  auto resolved = base::resolve_url(base_url, entry);
  if (!resolved) co_return make_error(std::string(kBadUrlText));
  auto url = require_https_url(*resolved);
  if (!url) co_return url.error();
  http::Request request;
  request.url = *url;
  request.timeout = downloads.timing.segment_timeout;
  request.max_body = downloads.limits.segment_bytes;
  auto response = co_await fetch_for_job(downloads, std::move(request), cancel, kSegmentTooLargeText);
  if (!response) co_return response.error();
  long status = response->head.status;
  if (status < 200 || status > 299) co_return make_error("Сегмент HLS: HTTP " + std::to_string(status));
  std::string body = std::move(response->body);
  if (head.size() < 16) head += body.substr(0, 16 - head.size());
  auto write_entry = [file, &body]() -> Result<void> {
    if (std::fwrite(body.data(), 1, body.size(), file.get()) != body.size())
      return base::file_error(errno, "download file");
    return {};
  };
  auto written = co_await rt::run_blocking(std::move(write_entry));
  if (!written) co_return written.error();
  co_return static_cast<std::uint64_t>(body.size());
}

}  // namespace

rt::Task<Result<Attempt>> download_hls(App& app, std::shared_ptr<Downloads> downloads, std::string link,
                                       std::filesystem::path temp_path, std::string job_id,
                                       std::shared_ptr<rt::CancelSignal> cancel) {
  auto first = require_https_url(link);
  if (!first) co_return first.error();
  std::string current = *first;

  // The playlist: at most two fetches, following one master playlist.
  std::string text;
  int fetches = 0;
  for (;;) {
    auto fetched = co_await fetch_playlist(*downloads, current, *cancel);
    if (!fetched) co_return fetched.error();
    ++fetches;
    text = std::move(fetched->text);
    auto served_from = require_https_url(fetched->url);
    if (!served_from) co_return served_from.error();
    current = *served_from;
    if (!hls::is_master_playlist(text)) break;
    auto variant = hls::choose_variant(text);
    if (!variant) co_return variant.error();
    auto resolved = base::resolve_url(current, *variant);
    if (!resolved) co_return make_error(std::string(kBadUrlText));
    auto checked = require_https_url(*resolved);
    if (!checked) co_return checked.error();
    current = *checked;
    // A second master playlist is read as the media playlist, its URIs
    // against the chosen variant's address.
    if (fetches >= 2) break;
  }
  auto playlist = hls::read_media_playlist(text);
  if (!playlist) co_return playlist.error();
  std::vector<std::string> entries = playlist->entries();

  auto open_temp = [temp_path]() -> Result<std::shared_ptr<std::FILE>> {
    std::FILE* f = std::fopen(temp_path.c_str(), "wb");
    if (!f) return base::file_error(errno, "download file");
    return rt::own_file(f);
  };
  auto opened = co_await rt::run_blocking(std::move(open_temp));
  if (!opened) co_return opened.error();
  std::shared_ptr<std::FILE> file = std::move(*opened);

  std::string head;
  std::uint64_t total = 0;
  double progress = 0.0;
  ProgressTicks ticks(downloads->timing.progress_interval);
  Result<void> appended_all;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto appended = co_await append_entry(*downloads, current, entries[i], file, *cancel, head);
    if (!appended) {
      appended_all = appended.error();
      break;
    }
    total += *appended;
    progress = std::min(99.0, static_cast<double>(i + 1) / static_cast<double>(entries.size()) * 100.0);
    if (ticks.due()) co_await report_progress(app, *downloads, job_id, progress, total);
  }
  // The last count, which the throttle may have held back, however the loop ended.
  if (ticks.held()) co_await report_progress(app, *downloads, job_id, progress, total);
  if (!appended_all) co_return appended_all.error();
  auto flushed = co_await rt::run_blocking([file] { return flush_to_disk(file.get()); });
  if (!flushed) co_return flushed.error();
  file.reset();

  auto mime = hls::container_type(head);
  if (!mime) co_return mime.error();
  if (*mime == "audio/mpeg") {
    // Each segment brought its own tag and index frame, and a player takes
    // the first index for the whole: the segments become one stream. Written
    // beside the download under a partial name the next start clears away.
    auto joined = co_await rt::run_blocking([temp_path, beside = temp_path.parent_path() / (job_id + ".mp3.part")] {
      return measure_and_mend(temp_path, beside, true);
    });
    if (!joined) co_return joined.error();
    if (joined->unmended) co_return *joined->unmended;
    total = joined->bytes;
  }
  co_return Attempt{*mime, total};
}

}  // namespace zvk::downloads
