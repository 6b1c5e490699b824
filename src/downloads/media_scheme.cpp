#include "downloads/media_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "base/text.h"
#include "base/url.h"
#include "downloads/range_header.h"
#include "downloads/stored_audio.h"

namespace zvk::downloads {

namespace {

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The path the opened file `file` resolves to, when it lies inside `dir`, both
// resolved: a stored name that is a link to a file elsewhere (a private file,
// /etc/passwd) is not served, while a music folder that is itself a link, or
// a link to a file within it, is. The identity check keeps a name swapped
// for a link between the open and the check from passing.
std::optional<std::string> resolved_inside(const std::filesystem::path& dir, const std::filesystem::path& file,
                                           const struct stat& opened) {
  char* resolved_dir = ::realpath(dir.c_str(), nullptr);
  char* resolved_file = ::realpath(file.c_str(), nullptr);
  bool inside = false;
  if (resolved_dir && resolved_file) {
    std::string_view folder(resolved_dir);
    std::string_view path(resolved_file);
    if (!folder.ends_with('/'))
      inside = path.starts_with(folder) && path.size() > folder.size() + 1 && path[folder.size()] == '/';
    struct stat found {};
    inside =
        inside && ::stat(resolved_file, &found) == 0 && found.st_dev == opened.st_dev && found.st_ino == opened.st_ino;
  }
  std::optional<std::string> resolved;
  if (inside) resolved = resolved_file;
  std::free(resolved_dir);
  std::free(resolved_file);
  return resolved;
}

struct StoredFile {
  std::shared_ptr<const LocalMediaFile> file;
  struct stat info {};
  std::string resolved;
};

// A stored file name opened as the scheme serves it: a regular file that lies
// in the music folder once links are followed. Non-blocking open, so a FIFO
// put in the folder cannot hang the caller.
std::optional<StoredFile> open_stored_file(const std::filesystem::path& music_dir, const std::string& name) {
  if (!is_bare_file_name(name)) return std::nullopt;
  std::filesystem::path path = music_dir / name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  StoredFile stored{std::make_shared<const LocalMediaFile>(fd)};
  if (::fstat(fd, &stored.info) != 0 || !S_ISREG(stored.info.st_mode)) return std::nullopt;
  auto resolved = resolved_inside(music_dir, path, stored.info);
  if (!resolved) return std::nullopt;
  stored.resolved = std::move(*resolved);
  return stored;
}

}  // namespace

LocalMediaResponse media_cors_response(int status) {
  return LocalMediaResponse{status, {{"Access-Control-Allow-Origin", "*"}}, {}};
}

MediaPath split_media_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(path), {}};
  std::string_view rest = path.substr(slash + 1);
  return {std::string(path.substr(0, slash)), std::string(rest.substr(0, rest.find('/')))};
}

std::string audio_mime_type(std::string_view stored_mime, std::string_view file_name) {
  // The stored type came from a response header; one edited by hand to hold
  // line breaks or other bytes no header may carry is not sent on.
  if (stored_mime.starts_with("audio/") && is_header_value(stored_mime)) return std::string(stored_mime);
  auto dot = file_name.rfind('.');
  std::string extension =
      dot == std::string_view::npos || dot == 0 ? std::string() : base::lower_ascii(file_name.substr(dot + 1));
  if (extension == "wav") return "audio/wav";
  if (extension == "ogg" || extension == "opus") return "audio/ogg";
  if (extension == "m4a") return "audio/mp4";
  if (extension == "aac") return "audio/aac";
  if (extension == "flac") return "audio/flac";
  return "audio/mpeg";
}

std::optional<MediaTarget> find_media_target(const Data& data, const MediaPath& path) {
  for (const StoredTrack& track : data.tracks) {
    if (json_str_field(track, "localId") != path.id) continue;
    if (path.kind == "audio") {
      std::string name = json_str_field(track, "file");
      std::string mime = audio_mime_type(json_str_field(track, "mime"), name);
      return MediaTarget{std::move(name), std::move(mime), true};
    }
    if (path.kind == "artwork") return MediaTarget{json_str_field(track, "artworkFile"), "image/jpeg"};
    return std::nullopt;
  }
  return std::nullopt;
}

LocalMediaResponse open_media_response(const std::filesystem::path& music_dir, const MediaTarget& target,
                                       const std::optional<std::string>& range) {
  auto stored = open_stored_file(music_dir, target.name);
  if (!stored) return media_cors_response(404);
  const int fd = stored->file->fd();
  const struct stat& info = stored->info;
  // What is served starts past a large leading tag: its offset in the file.
  std::uint64_t skip = target.audio ? served_audio_start(fd, static_cast<std::uint64_t>(info.st_size)) : 0;
  auto size = static_cast<std::uint64_t>(info.st_size) - skip;

  std::optional<std::string_view> header;
  if (range) header = *range;
  RangeDecision decision = decide_range(header, size);
  if (decision.kind == RangeDecision::Kind::Unsatisfiable) {
    return LocalMediaResponse{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, {}};
  }
  bool partial = decision.kind == RangeDecision::Kind::Partial;
  LocalMediaResponse response;
  response.status = partial ? 206 : 200;
  response.headers = {
      {"Content-Type", target.mime},
      {"Accept-Ranges", "bytes"},
      {"Content-Length", std::to_string(decision.length)},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length"},
  };
  if (partial) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(decision.start) + "-" +
                                                       std::to_string(decision.end) + "/" + std::to_string(size));
  }
  // The bytes are read later, in pieces, by whoever sends them; the open
  // descriptor keeps a file renamed or deleted meanwhile readable.
  if (decision.length != 0)
    response.part = LocalMediaPart{std::move(stored->file), skip + decision.start, decision.length};
  return response;
}

std::optional<std::string> stored_file_uri(const std::filesystem::path& music_dir, const std::string& name) {
  auto stored = open_stored_file(music_dir, name);
  if (!stored) return std::nullopt;
  std::string uri = "file://";
  base::append_percent_encoded(uri, stored->resolved, [](unsigned char c) {
    return !(std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~');
  });
  return uri;
}

namespace {

// The answer to a looked-up request, given from the blocking pool.
void open_and_respond(const std::filesystem::path& music_dir, const std::optional<MediaTarget>& target,
                      const std::optional<std::string>& range, const LocalMediaRespond& respond) {
  respond(target ? open_media_response(music_dir, *target, range) : media_cors_response(404));
}

}  // namespace

rt::Task<void> serve_media_request(std::shared_ptr<Downloads> downloads, LocalMediaRequest request,
                                   LocalMediaRespond respond) {
  MediaPath path = split_media_path(request.path);
  std::optional<MediaTarget> target;
  {
    auto guard = co_await downloads->mutex.lock();
    target = find_media_target(downloads->core.data, path);
  }
  // Nothing is left for the task once the file is opened: the blocking pool
  // answers without coming back to it.
  rt::post_blocking([music_dir = downloads->music_dir, target = std::move(target), range = std::move(request.range),
                     respond = std::move(respond)] { open_and_respond(music_dir, target, range, respond); });
}

void handle_media_scheme_request(App& app, LocalMediaRequest request, LocalMediaRespond respond) {
  Downloads* downloads = app.state().try_get<Downloads>();
  if (!downloads) {
    respond(media_cors_response(404));
    return;
  }
  // Each hop between threads is paid before the first byte: while the mutex
  // is free, as it mostly is, the caller's thread looks the file up and opens
  // it itself; only a request that finds the mutex held waits in a task.
  if (auto guard = downloads->mutex.try_lock()) {
    auto target = find_media_target(downloads->core.data, split_media_path(request.path));
    guard->release();
    open_and_respond(downloads->music_dir, target, request.range, respond);
    return;
  }
  rt::spawn_task(serve_media_request(downloads->shared_from_this(), std::move(request), std::move(respond)));
}

}  // namespace zvk::downloads
