#pragma once
// The local media scheme: stored audio and artwork served from the music
// folder, with single byte ranges so the audio element can seek.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/state.h"
#include "shell/local_media.h"

namespace zvk::downloads {

// The shell's entry, on a thread that may wait for a lookup and an open but
// never for a file's bytes (the shell's media thread). Answers at once unless
// the downloads mutex is held; then a task waits for it. Without the
// downloads state every request is a 404.
void handle_media_scheme_request(App& app, LocalMediaRequest request, LocalMediaRespond respond);

// One request from lookup to response, for when the downloads mutex was
// held: waits for it only for the lookup; the file is opened on the blocking
// pool and its bytes are left for the shell to stream.
rt::Task<void> serve_media_request(std::shared_ptr<Downloads> downloads, LocalMediaRequest request,
                                   LocalMediaRespond respond);

// The empty response with Access-Control-Allow-Origin "*" (404, 500).
LocalMediaResponse media_cors_response(int status);

struct MediaPath {
  std::string kind;
  std::string id;
};
// "KIND/ID" with any leading slashes, further pieces and query ignored. No
// percent-decoding: ids are compared as they were written.
MediaPath split_media_path(std::string_view path);

// The audio type: the stored "mime" when it is an audio type that can be
// sent as a header value, else by the file name's extension.
std::string audio_mime_type(std::string_view stored_mime, std::string_view file_name);

struct MediaTarget {
  std::string name;  // the stored file name, not yet checked
  std::string mime;
  // Audio is served from past large leading tags (served_audio_start).
  bool audio = false;
};
// The file a request names in the store; none for an unknown id or kind.
std::optional<MediaTarget> find_media_target(const Data& data, const MediaPath& path);

// The file:// address of a stored file name (a track's artwork, say) for
// the desktop: only a regular file that lies in the music folder once links
// are followed, as the scheme serves it; none otherwise. Blocking.
std::optional<std::string> stored_file_uri(const std::filesystem::path& music_dir, const std::string& name);

// Builds the response for a stored file name in the music folder: the
// headers, and the part of the opened file the body is. Blocking.
LocalMediaResponse open_media_response(const std::filesystem::path& music_dir, const MediaTarget& target,
                                       const std::optional<std::string>& range);

}  // namespace zvk::downloads
