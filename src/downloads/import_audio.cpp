#include "downloads/import_audio.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "downloads/state.h"
#include "downloads/stored_audio.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/read_args.h"

namespace zvk {

namespace downloads {

namespace {

// The text after the last "."; none when there is no dot or the only dot
// starts the name (a hidden file).
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// How much of a copy may wait in memory for the disk.
constexpr std::uint64_t kUnwrittenLimit = 8 << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The words of a file-system error inside a listener's sentence: the
// table's sentence without its capital and full stop.
std::string inner_sentence(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  const char* rest = g_utf8_next_char(text.c_str());
  gunichar lower = g_unichar_tolower(g_utf8_get_char(text.c_str()));
  char first[6];
  int length = g_unichar_to_utf8(lower, first);
  return std::string(first, static_cast<std::size_t>(length)) + rest;
}

Error read_error(int code) {
  return make_error("не удалось прочитать файл: " + inner_sentence(base::file_error_text(code)));
}
Error write_error(const std::string& text) {
  return make_error("не удалось записать копию в папку с музыкой: " + inner_sentence(text));
}
Error write_error(int code) { return write_error(base::file_error_text(code)); }

// Refuses what is not a regular file before it is opened, so a FIFO or a
// device is never waited on or read.
Result<void> check_import_kind(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return make_error(std::string(kFolderText));
  if (!S_ISREG(info.st_mode)) return make_error(std::string(kNotRegularText));
  return {};
}

}  // namespace

Result<std::uint64_t> copy_import_file(const std::string& from, const std::filesystem::path& to, std::uint64_t limit,
                                       const ImportProgress& progress) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return read_error(errno);
  if (auto kind = check_import_kind(info); !kind) return kind.error();
  if (static_cast<std::uint64_t>(info.st_size) > limit) return make_error(std::string(kImportTooLargeText));
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return read_error(errno);
  // The name may have been swapped for something else since it was looked at.
  if (::fstat(in.fd, &info) != 0) return read_error(errno);
  if (auto kind = check_import_kind(info); !kind) return kind.error();
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) return make_error(std::string(kImportTooLargeText));
  const std::string partial = to.string() + ".part";
  Result<std::uint64_t> copied = make_error("");
  {
    Fd out{::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (out.fd < 0) return write_error(errno);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    std::uint64_t written_back = 0;
    Result<void> ok;
    for (;;) {
      if (rt::closing()) {
        ok = make_error(std::string(kImportStoppedText));
        break;
      }
      ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = read_error(errno);
        break;
      }
      if (got == 0) break;
      // A file that grows while it is copied stops at the same size.
      if (total + static_cast<std::uint64_t>(got) > limit) {
        ok = make_error(std::string(kImportTooLargeText));
        break;
      }
      for (ssize_t put_total = 0; put_total < got;) {
        ssize_t put = ::write(out.fd, buffer.data() + put_total, static_cast<std::size_t>(got - put_total));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          ok = write_error(put < 0 ? errno : ENOSPC);
          break;
        }
        put_total += put;
      }
      if (!ok) break;
      // Writes reach the disk as the copy goes, so the sync that makes it
      // whole is short and a quit is not held behind a large file's data.
      ::sync_file_range(out.fd, static_cast<off_t>(total), got, SYNC_FILE_RANGE_WRITE);
      total += static_cast<std::uint64_t>(got);
      if (total - written_back > kUnwrittenLimit) {
        ::sync_file_range(out.fd, static_cast<off_t>(written_back), static_cast<off_t>(total - written_back),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        written_back = total;
      }
      if (progress) progress(total, std::max(total, size));
    }
    if (ok) {
      if (auto synced = base::sync_file(out.fd, "sync " + partial); !synced) ok = write_error(synced.error_text());
    }
    if (ok && ::close(std::exchange(out.fd, -1)) != 0) ok = write_error(errno);
    if (ok && ::rename(partial.c_str(), to.c_str()) != 0) ok = write_error(errno);
    if (ok) {
      copied = total;
    } else {
      copied = ok.error();
    }
  }
  if (!copied) ::unlink(partial.c_str());
  return copied;
}

namespace {

struct CopiedFile {
  std::string uuid;
  std::string extension;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> duration_ms;
  ImportNames names;
};

// The copy as it is stored: measured, and written again where a player would
// not play it whole. A copy that cannot be measured is stored as it is, and
// one the mend missed (a full disk, a quit) with the length it has.
Result<MeasuredAudio> copy_and_measure(const std::string& from, const std::filesystem::path& to, std::uint64_t limit,
                                       const ImportProgress& progress) {
  auto bytes = copy_import_file(from, to, limit, progress);
  if (!bytes) return bytes.error();
  auto measured = measure_and_mend(to, to.string() + ".part");
  if (!measured) return MeasuredAudio{*bytes, std::nullopt, false, std::nullopt};
  return measured;
}

DialogRequest import_dialog() {
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFiles;
  DialogFilter filter{kImportFilterName, {}};
  for (auto extension : kImportExtensions) filter.extensions.emplace_back(extension);
  request.filters.push_back(std::move(filter));
  return request;
}

Json skipped_file(std::string_view name, std::string_view reason) {
  return Json{{"name", base::utf8_lossy(name)}, {"reason", std::string(reason)}};
}

// Tells the page how far a long copy is: nothing for a copy that ends within
// a couple of seconds, then at most a few times a second.
ImportProgress copy_progress(App& app, std::string name) {
  using Clock = std::chrono::steady_clock;
  struct Pace {
    Clock::time_point start = Clock::now();
    Clock::time_point last;
  };
  return [&app, name = std::move(name), pace = std::make_shared<Pace>()](std::uint64_t done, std::uint64_t total) {
    auto now = Clock::now();
    if (now - pace->start < kImportProgressAfter || now - pace->last < kImportProgressEvery) return;
    pace->last = now;
    app.emit("zvk:import", Json{{"name", name}, {"copied", done}, {"bytes", total}});
  };
}

}  // namespace

Json import_reply(Json tracks, Json skipped) {
  return Json{{"tracks", std::move(tracks)}, {"skipped", std::move(skipped)}};
}

std::string import_extension(std::string_view file_name) {
  auto extension = extension_of(file_name);
  if (!extension) return "mp3";
  std::string lower = base::lower_ascii(*extension);
  for (auto accepted : kImportExtensions) {
    if (lower == accepted) return lower;
  }
  return {};
}

ImportNames import_names(std::string_view file_name) {
  std::string_view stem = file_name;
  if (extension_of(file_name)) stem = file_name.substr(0, file_name.rfind('.'));
  ImportNames names;
  if (stem.empty() || !g_utf8_validate(stem.data(), static_cast<gssize>(stem.size()), nullptr) ||
      stem.find('\0') != std::string_view::npos) {
    names.stem = "Без названия";
  } else {
    names.stem = std::string(stem);
  }
  auto separator = names.stem.find(" - ");
  if (separator == std::string::npos) {
    names.artist = "Локальный файл";
    names.title = names.stem;
  } else {
    names.artist = names.stem.substr(0, separator);
    names.title = names.stem.substr(separator + 3);
  }
  return names;
}

Json imported_track(const std::string& uuid, const std::string& extension, std::uint64_t bytes,
                    const ImportNames& names, const std::string& now, std::optional<std::uint64_t> duration_ms) {
  return Json{
      {"id", "local:" + uuid},
      {"localId", uuid},
      {"file", uuid + "." + extension},
      {"bytes", bytes},
      {"downloadedAt", now},
      {"createdAt", now},
      {"updatedAt", now},
      {"artist", names.artist},
      {"title", names.title},
      {"normalizedQuery", names.stem},
      {"sourceProvider", "local"},
      {"streamUrl", ""},
      {"artworkUrl", nullptr},
      {"durationMs", duration_ms ? Json(*duration_ms) : Json(nullptr)},
      {"lastUsedAt", nullptr},
      {"soundcloudUrl", nullptr},
  };
}

}  // namespace downloads

rt::Task<void> import_audio(Invocation inv) {
  using namespace downloads;
  auto app = invoke_app_handle(inv);
  if (!app) {
    inv.responder.resolve(import_reply(Json::array(), Json::array()));
    co_return;
  }
  auto args = read_args(inv, state_arg<Downloads>(inv));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args)->shared_from_this();

  auto request = import_dialog();
  auto answer = co_await show_dialog(**app, std::move(request));
  if (!answer) {
    inv.responder.resolve(import_reply(Json::array(), Json::array()));
    co_return;
  }

  // The copies run before the lock is taken, so playback lookups and
  // download progress do not wait behind a large import. Once the program
  // quits no copy starts, and the finished ones are stored before the exit.
  // A music folder removed since the start is made again.
  co_await rt::run_blocking([dir = downloads->music_dir] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  });
  std::vector<CopiedFile> copied;
  Json skipped = Json::array();
  for (const std::string& entry : *answer) {
    if (rt::closing()) break;
    auto path = dialog_path_to_path(entry);
    if (!path) {
      skipped.push_back(skipped_file(entry, kNotLocalText));
      continue;
    }
    std::string name = base_name(*path);
    std::string extension = import_extension(name);
    if (extension.empty()) {
      skipped.push_back(skipped_file(name, kNotAudioText));
      continue;
    }
    std::string uuid = base::new_uuid_v4();
    std::filesystem::path target = downloads->music_dir / (uuid + "." + extension);
    auto copy = [from = *path, target, limit = downloads->limits.audio_bytes,
                 progress = copy_progress(**app, base::utf8_lossy(name))] {
      return copy_and_measure(from, target, limit, progress);
    };
    auto measured = co_await rt::run_blocking(std::move(copy));
    if (!measured) {
      // A copy stopped by the quit is not the file's fault.
      if (!rt::closing()) skipped.push_back(skipped_file(name, measured.error_text()));
      continue;
    }
    copied.push_back(
        CopiedFile{std::move(uuid), std::move(extension), measured->bytes, measured->duration_ms, import_names(name)});
  }
  // The copies' names reach the disk before a store that lists them.
  if (!copied.empty()) {
    co_await rt::run_blocking([dir = downloads->music_dir] { (void)base::sync_folder(dir); });
  }

  Json tracks = Json::array();
  std::uint64_t save = 0;
  {
    auto guard = co_await downloads->mutex.lock();
    for (const CopiedFile& file : copied) {
      Json stored = imported_track(file.uuid, file.extension, file.bytes, file.names, base::utc_timestamp_now(),
                                   file.duration_ms);
      tracks.push_back(offline_track_view(stored));
      downloads->core.data.tracks.push_back(std::move(stored));
    }
    downloads->core.tracks_changed();
    save = queue_store_save(*downloads);
    notify_downloads(**app, downloads);
  }
  co_await downloads->store_writer.saved(save);
  inv.responder.resolve(import_reply(std::move(tracks), std::move(skipped)));
}

}  // namespace zvk
