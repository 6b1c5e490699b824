#pragma once
// The page's download commands and the downloads step of start-up.
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "downloads/state.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk {

// Each takes the invocation over and replies through it exactly once.
rt::Task<void> downloads_add(Invocation inv);
// Queues many tracks as one change: one save and one event for the batch.
rt::Task<void> downloads_add_many(Invocation inv);
rt::Task<void> downloads_list(Invocation inv);
rt::Task<void> downloads_jobs(Invocation inv);
rt::Task<void> downloads_cancel(Invocation inv);
// Replies an error the page shows when the removal could not happen; the
// page's list and the next start then agree on what is stored.
rt::Task<void> downloads_remove(Invocation inv);

// The removal's failures, each followed by the file system's words.
inline constexpr std::string_view kRemoveNotSavedText = "Трек не удалён: не удалось сохранить список скачанного.";
inline constexpr std::string_view kRemoveFileKeptText = "Трек не удалён: не удалось удалить его файл.";
inline constexpr std::string_view kRemoveCoverKeptText = "Трек удалён, но файл его обложки удалить не удалось.";
inline constexpr std::string_view kRemoveSavedLaterText =
    "Файлы трека удалены, а список скачанного будет сохранён, когда на диске появится место.";

// The music folder, the store with interrupted jobs re-queued, the HTTP
// client, the start-up pump and the downloads state.
void setup_downloads(App& app, const std::string& data_dir, downloads::Service service);

}  // namespace zvk
