#pragma once
// Offline downloads: the shared state behind the download commands, the
// pump, the workers and the local media lookups, its page form and event,
// and small helpers shared by the downloads, import and media code.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "downloads/store.h"
#include "net/http_client.h"
#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace zvk::downloads {

inline constexpr std::size_t kMaxWorkers = 3;

// Waits of the worker. The defaults are the product's; tests shorten them.
struct Timing {
  std::chrono::milliseconds piece_timeout{60'000};
  std::chrono::milliseconds retry_step{1'500};
  std::chrono::milliseconds progress_interval{250};
  std::chrono::milliseconds service_timeout{45'000};
  std::chrono::milliseconds artwork_timeout{15'000};
  std::chrono::milliseconds playlist_timeout{30'000};
  std::chrono::milliseconds segment_timeout{60'000};
};

// Everything guarded by the downloads mutex.
struct Core {
  Data data;
  // Job id -> cancel signal of the worker running it.
  std::unordered_map<std::string, std::shared_ptr<rt::CancelSignal>> running;
};

// The registered state (app.state().try_manage(shared_ptr)). Tasks keep it
// alive with shared_from_this(). Lock `mutex` before touching `core`:
//   auto guard = co_await downloads.mutex.lock();
struct Downloads : std::enable_shared_from_this<Downloads> {
  std::filesystem::path music_dir;
  std::shared_ptr<http::Client> http;
  Timing timing;

  rt::AsyncMutex mutex;
  Core core;
};

// Writes the whole store to downloads.json through downloads.json.tmp. The
// caller holds the mutex. Callers go on after a failure as after a save; true
// when the file now holds the store.
rt::Task<bool> save_store(Downloads& downloads);

// The page form of a stored track: file names hidden, "likeBlocked", local
// stream and artwork addresses.
Json offline_track_view(const Json& stored);
// {"jobs": [...], "tracks": [page forms]}, keys in byte order.
Json downloads_payload(const Data& data);
// Emits "zvk:downloads" with the whole store. The caller holds the mutex.
void emit_downloads_event(App& app, const Data& data);

// Loads the store, builds the client and the state, starts the queue.
std::shared_ptr<Downloads> create_downloads(const AppConfig& config, const std::filesystem::path& data_dir);

// Small helpers shared by the downloads, import and media code.
// The member's text when `value` is an object and the member a string; "" otherwise.
std::string json_str_field(const Json& value, std::string_view key);
bool is_drm_track(const Json& track);
bool is_yandex_or_deezer_track(const Json& track);
// The normalised absolute https URL, or "Некорректная ссылка." /
// "Поддерживаются только HTTPS-ссылки.".
Result<std::string> require_https_url(std::string_view text);
// True when `name` is a plain file name: no folder part, not "." or "..".
bool is_bare_file_name(std::string_view name);

// Messages the page sees.
inline constexpr std::string_view kCancelledText = "Загрузка отменена";
inline constexpr std::string_view kDrmText = "Этот трек защищён DRM и недоступен для скачивания.";
inline constexpr std::string_view kBadTrackText = "Некорректный трек.";
inline constexpr std::string_view kBadUrlText = "Некорректная ссылка.";
inline constexpr std::string_view kHttpsOnlyText = "Поддерживаются только HTTPS-ссылки.";

}  // namespace zvk::downloads
