#include "app/commands.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "app/autostart.h"
#include "app/deeplink/links.h"
#include "app/desktop.h"
#include "app/kept_values.h"
#include "app/keyring.h"
#include "app/play_queue.h"
#include "app/session.h"
#include "app/sound.h"
#include "app/track_lists.h"
#include "app/update/updater.h"
#include "base/json_text.h"
#include "downloads/commands.h"
#include "downloads/import_audio.h"
#include "downloads/media_scheme.h"
#include "downloads/state.h"
#include "downloads/stored_audio.h"
#include "now_playing/discord/connection.h"
#include "now_playing/discord/presence_reader.h"
#include "now_playing/media_controls.h"
#include "shell/app.h"
#include "shell/read_args.h"

namespace zvk {

namespace {

void app_exit(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv));
  if (!args) return;
  auto [app] = *args;
  app->exit(0);
  inv.responder.resolve(nullptr);
}

void take_pending_link(Invocation& inv) {
  auto args = read_args(inv, state_arg<deeplink::PendingLink>(inv));
  if (!args) return;
  auto [pending] = *args;
  std::optional<std::string> path;
  {
    std::lock_guard lock(pending->mutex);
    path = std::exchange(pending->path, std::nullopt);
  }
  inv.responder.resolve(path ? Json(*path) : Json(nullptr));
}

void discord_set(Invocation& inv) {
  auto args = read_args(inv, state_arg<discord::Discord>(inv), command_bool_arg(inv, "enabled"),
                        command_value_arg(inv, "presence"));
  if (!args) return;
  auto& [discord, enabled, raw] = *args;
  std::optional<discord::Presence> presence;
  if (!raw.is_null()) {
    // The strict reader over the text as sent: it refuses a key given twice
    // (a parsed value keeps one) and names fields in the order written.
    std::optional<std::string> text = json_member_text(inv.args_text, "presence");
    auto read = discord::read_presence_text(text ? *text : raw.dump());
    if (!read) return inv.responder.reject(invalid_args_text("presence", inv.name, read.error_text()));
    presence = std::move(read.value());
  }
  // Replaced even when equal, so the Discord task always sees a new version.
  discord->channel.send(discord::DiscordUpdate{enabled, std::move(presence)});
  inv.responder.resolve(nullptr);
}

// A stored track's cover as the page names it; the desktop gets the file itself.
constexpr std::string_view kStoredArtwork = "zvk-media://artwork/";

rt::Task<void> media_update_stored(std::shared_ptr<downloads::Downloads> downloads, App* app, MediaUpdate update,
                                   downloads::MediaPath path) {
  std::optional<downloads::MediaTarget> target;
  {
    auto guard = co_await downloads->mutex.lock();
    target = downloads::find_media_target(downloads->core.data, path);
  }
  if (target) {
    update.artwork = co_await rt::run_blocking([music_dir = downloads->music_dir, name = target->name] {
      return downloads::stored_file_uri(music_dir, name);
    });
  }
  post_media_update(*app, std::move(update));
}

void media_update(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv), command_text_arg(inv, "title"), command_text_arg(inv, "artist"),
                        command_optional_text_arg(inv, "artwork"), command_bool_arg(inv, "playing"));
  if (!args) return;
  auto& [app, title, artist, artwork, playing] = *args;
  MediaUpdate update{std::move(title), std::move(artist), std::nullopt, playing, next_media_update_order()};
  auto* stored =
      artwork && artwork->starts_with(kStoredArtwork) ? app->state().try_get<downloads::Downloads>() : nullptr;
  if (stored) {
    auto path = downloads::split_media_path(std::string_view(*artwork).substr(std::string_view("zvk-media://").size()));
    rt::spawn_task(media_update_stored(stored->shared_from_this(), app, std::move(update), std::move(path)));
  } else {
    // A file address is only ever one the program found itself.
    if (artwork && !artwork->starts_with("file:")) update.artwork = std::move(artwork);
    post_media_update(*app, std::move(update));
  }
  inv.responder.resolve(nullptr);
}

void media_playing(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv), command_bool_arg(inv, "playing"));
  if (!args) return;
  App* handle = std::get<0>(*args);
  bool flag = std::get<1>(*args);
  // Runs after the dispatcher has returned; a loop that is gone drops it.
  handle->post([handle, flag] { media_controls_set_playing(*handle, flag); });
  inv.responder.resolve(nullptr);
}

void media_position(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv), command_number_arg(inv, "position"));
  if (!args) return;
  auto [handle, seconds] = *args;
  handle->post([seconds] { media_controls_set_position(seconds); });
  inv.responder.resolve(nullptr);
}

void downloads_open_folder(Invocation& inv) {
  auto args = read_args(inv, state_arg<downloads::Downloads>(inv), invoke_app_handle(inv), state_arg<FileManager>(inv));
  if (!args) return;
  auto [downloads, app, files] = *args;
  // The file manager answers later; the window keeps running meanwhile.
  Responder responder = inv.responder;
  files->reveal_in_folder(downloads->music_dir.string(), [responder](Result<void> shown) { responder.reply(shown); });
}

// Runs a task body on the shared runtime; the dispatcher returns at once.
template <rt::Task<void> (*body)(Invocation)>
void spawn(Invocation& inv) {
  rt::spawn_task(body(std::move(inv)));
}

struct Command {
  std::string_view name;
  // Takes the invocation over and replies through it exactly once; a task
  // body is spawned (see spawn), the others run on the main thread.
  void (*run)(Invocation& inv);
};

// The page's own commands. Ordered by name length; within a length, the
// first equal name wins.
constexpr Command kCommands[] = {
    {"app_exit", app_exit},
    {"kept_get", spawn<kept_values::kept_get>},
    {"kept_set", kept_values::kept_set},
    {"read_text", spawn<read_text>},
    {"queue_get", spawn<play_queue::queue_get>},
    {"queue_set", play_queue::queue_set},
    {"sound_set", sound::sound_set},
    {"export_text", spawn<export_text>},
    {"discord_set", discord_set},
    {"media_clear", media_clear},
    {"app_version", app_version},
    {"import_audio", spawn<import_audio>},
    {"media_update", media_update},
    {"update_check", spawn_update_check},
    {"downloads_add", spawn<downloads_add>},
    {"media_playing", media_playing},
    {"keyring_state", session::keyring_state},
    {"autostart_get", autostart_get},
    {"autostart_set", autostart_set},
    {"media_position", media_position},
    {"downloads_list", spawn<downloads_list>},
    {"downloads_jobs", spawn<downloads_jobs>},
    {"discord_status", discord_status},
    {"update_install", spawn_update_install},
    {"downloads_cancel", spawn<downloads_cancel>},
    {"downloads_remove", spawn<downloads_remove>},
    {"session_token_get", session::session_token_get},
    {"session_token_set", session::session_token_set},
    {"take_pending_link", take_pending_link},
    {"downloads_add_many", spawn<downloads_add_many>},
    {"downloads_file_state", spawn<downloads_file_state>},
    {"downloads_open_folder", downloads_open_folder},
};

constexpr bool ordered_by_length() {
  for (std::size_t i = 1; i < std::size(kCommands); ++i) {
    if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
  }
  return true;
}
static_assert(ordered_by_length(), "the matcher stops at the first longer name");

constexpr std::size_t kShortestName = kCommands[0].name.size();
constexpr std::size_t kLongestName = kCommands[std::size(kCommands) - 1].name.size();

// Exact bytes: no case folding, no trimming.
const Command* match_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command& command : kCommands) {
    if (command.name.size() < name.size()) continue;
    if (command.name.size() > name.size()) break;
    if (std::memcmp(command.name.data(), name.data(), name.size()) == 0) return &command;
  }
  return nullptr;
}

}  // namespace

bool invoke_handler(Invocation& inv) {
  const Command* command = match_command(inv.name);
  if (!command) return false;
  command->run(inv);
  return true;
}

}  // namespace zvk
