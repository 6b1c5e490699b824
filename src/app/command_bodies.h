#pragma once
// Bodies of the page's own commands that live outside the dispatcher. Each
// takes the invocation over and replies through it exactly once.
#include "shell/invoke.h"
#include "shell/runtime.h"

namespace zvk {

// Synchronous: run on the main thread inside the dispatcher.
void media_clear(Invocation& inv);
void discord_status(Invocation& inv);
void app_version(Invocation& inv);
void autostart_get(Invocation& inv);
void autostart_set(Invocation& inv);
// Start the command's task on the runtime and return at once.
void spawn_update_check(Invocation& inv);
void spawn_update_install(Invocation& inv);

// Asynchronous: the dispatcher spawns these as tasks on the shared runtime.
rt::Task<void> read_text(Invocation inv);
rt::Task<void> export_text(Invocation inv);
rt::Task<void> import_audio(Invocation inv);
rt::Task<void> downloads_add(Invocation inv);
rt::Task<void> downloads_list(Invocation inv);
rt::Task<void> downloads_jobs(Invocation inv);
rt::Task<void> downloads_cancel(Invocation inv);
rt::Task<void> downloads_remove(Invocation inv);

}  // namespace zvk
