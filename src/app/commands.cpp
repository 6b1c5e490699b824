#include "app/commands.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/autostart.h"
#include "app/deeplink/links.h"
#include "app/session.h"
#include "app/update/updater.h"
#include "downloads/commands.h"
#include "downloads/import_audio.h"
#include "downloads/state.h"
#include "downloads/text_files.h"
#include "now_playing/discord/connection.h"
#include "now_playing/discord/presence_reader.h"
#include "now_playing/media_controls.h"
#include "platform/linux/opener.h"
#include "shell/app.h"
#include "shell/json_text.h"

namespace zvk {

namespace {

enum class Command {
  AppExit,
  ReadText,
  ExportText,
  DiscordSet,
  MediaClear,
  AppVersion,
  ImportAudio,
  MediaUpdate,
  UpdateCheck,
  DownloadsAdd,
  MediaPlaying,
  AutostartGet,
  AutostartSet,
  DownloadsList,
  DownloadsJobs,
  DiscordStatus,
  UpdateInstall,
  DownloadsCancel,
  DownloadsRemove,
  SessionTokenGet,
  SessionTokenSet,
  TakePendingLink,
  DownloadsOpenFolder,
};

struct Entry {
  std::string_view name;
  Command command;
};

// Ordered by name length; within a length, the first equal name wins.
constexpr std::array<Entry, 23> kCommands = {{
    {"app_exit", Command::AppExit},
    {"read_text", Command::ReadText},
    {"export_text", Command::ExportText},
    {"discord_set", Command::DiscordSet},
    {"media_clear", Command::MediaClear},
    {"app_version", Command::AppVersion},
    {"import_audio", Command::ImportAudio},
    {"media_update", Command::MediaUpdate},
    {"update_check", Command::UpdateCheck},
    {"downloads_add", Command::DownloadsAdd},
    {"media_playing", Command::MediaPlaying},
    {"autostart_get", Command::AutostartGet},
    {"autostart_set", Command::AutostartSet},
    {"downloads_list", Command::DownloadsList},
    {"downloads_jobs", Command::DownloadsJobs},
    {"discord_status", Command::DiscordStatus},
    {"update_install", Command::UpdateInstall},
    {"downloads_cancel", Command::DownloadsCancel},
    {"downloads_remove", Command::DownloadsRemove},
    {"session_token_get", Command::SessionTokenGet},
    {"session_token_set", Command::SessionTokenSet},
    {"take_pending_link", Command::TakePendingLink},
    {"downloads_open_folder", Command::DownloadsOpenFolder},
}};

constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 21;

// Exact bytes: no case folding, no trimming.
std::optional<Command> match_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const Entry& entry : kCommands) {
    if (entry.name.size() < name.size()) continue;
    if (entry.name.size() > name.size()) break;
    if (std::memcmp(entry.name.data(), name.data(), name.size()) == 0) return entry.command;
  }
  return std::nullopt;
}

void app_exit(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  (*app)->exit(0);
  inv.responder.resolve(nullptr);
}

void take_pending_link(Invocation& inv) {
  auto pending = state_arg<deeplink::PendingLink>(inv);
  if (!pending) return inv.responder.reject(pending.error_text());
  std::optional<std::string> path;
  {
    std::lock_guard lock((*pending)->mutex);
    path = std::exchange((*pending)->path, std::nullopt);
  }
  inv.responder.resolve(path ? Json(*path) : Json(nullptr));
}

void discord_set(Invocation& inv) {
  auto discord = state_arg<discord::Discord>(inv);
  if (!discord) return inv.responder.reject(discord.error_text());
  auto enabled = command_bool_arg(inv, "enabled");
  if (!enabled) return inv.responder.reject(enabled.error_text());
  auto raw = command_value_arg(inv, "presence");
  if (!raw) return inv.responder.reject(raw.error_text());
  std::optional<discord::Presence> presence;
  if (!raw->is_null()) {
    // The strict reader over the text as sent: it refuses a key given twice
    // (a parsed value keeps one) and names fields in the order written.
    std::optional<std::string> text = json_member_text(inv.args_text, "presence");
    auto read = discord::read_presence_text(text ? *text : raw->dump());
    if (!read) return inv.responder.reject(invalid_args_text("presence", inv.name, read.error_text()));
    presence = std::move(read.value());
  }
  // Replaced even when equal, so the Discord task always sees a new version.
  (*discord)->channel.send(discord::DiscordUpdate{*enabled, std::move(presence)});
  inv.responder.resolve(nullptr);
}

void media_update(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  auto title = command_text_arg(inv, "title");
  if (!title) return inv.responder.reject(title.error_text());
  auto artist = command_text_arg(inv, "artist");
  if (!artist) return inv.responder.reject(artist.error_text());
  auto artwork = command_optional_text_arg(inv, "artwork");
  if (!artwork) return inv.responder.reject(artwork.error_text());
  auto playing = command_bool_arg(inv, "playing");
  if (!playing) return inv.responder.reject(playing.error_text());
  post_media_update(**app, MediaUpdate{std::move(*title), std::move(*artist), std::move(*artwork), *playing});
  inv.responder.resolve(nullptr);
}

void media_playing(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  auto playing = command_bool_arg(inv, "playing");
  if (!playing) return inv.responder.reject(playing.error_text());
  App* handle = *app;
  bool flag = *playing;
  // Runs after the dispatcher has returned; a loop that is gone drops it.
  handle->post([handle, flag] { smtc_set_playing(*handle, flag); });
  inv.responder.resolve(nullptr);
}

void downloads_open_folder(Invocation& inv) {
  auto downloads = state_arg<downloads::Downloads>(inv);
  if (!downloads) return inv.responder.reject(downloads.error_text());
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  // The file manager answers later; the window keeps running meanwhile.
  Responder responder = inv.responder;
  platform::reveal_in_folder((*downloads)->music_dir.string(),
                             [responder](Result<void> shown) { responder.reply(shown); });
}

}  // namespace

bool invoke_handler(Invocation& inv) {
  auto command = match_command(inv.name);
  if (!command) return false;
  switch (*command) {
    case Command::AppExit:
      app_exit(inv);
      break;
    case Command::ReadText:
      rt::spawn_task(read_text(std::move(inv)));
      break;
    case Command::ExportText:
      rt::spawn_task(export_text(std::move(inv)));
      break;
    case Command::DiscordSet:
      discord_set(inv);
      break;
    case Command::MediaClear:
      media_clear(inv);
      break;
    case Command::AppVersion:
      app_version(inv);
      break;
    case Command::ImportAudio:
      rt::spawn_task(import_audio(std::move(inv)));
      break;
    case Command::MediaUpdate:
      media_update(inv);
      break;
    case Command::UpdateCheck:
      spawn_update_check(inv);
      break;
    case Command::DownloadsAdd:
      rt::spawn_task(downloads_add(std::move(inv)));
      break;
    case Command::MediaPlaying:
      media_playing(inv);
      break;
    case Command::AutostartGet:
      autostart_get(inv);
      break;
    case Command::AutostartSet:
      autostart_set(inv);
      break;
    case Command::DownloadsList:
      rt::spawn_task(downloads_list(std::move(inv)));
      break;
    case Command::DownloadsJobs:
      rt::spawn_task(downloads_jobs(std::move(inv)));
      break;
    case Command::DiscordStatus:
      discord_status(inv);
      break;
    case Command::UpdateInstall:
      spawn_update_install(inv);
      break;
    case Command::DownloadsCancel:
      rt::spawn_task(downloads_cancel(std::move(inv)));
      break;
    case Command::DownloadsRemove:
      rt::spawn_task(downloads_remove(std::move(inv)));
      break;
    case Command::SessionTokenGet:
      session::session_token_get(inv);
      break;
    case Command::SessionTokenSet:
      session::session_token_set(inv);
      break;
    case Command::TakePendingLink:
      take_pending_link(inv);
      break;
    case Command::DownloadsOpenFolder:
      downloads_open_folder(inv);
      break;
  }
  return true;
}

}  // namespace zvk
