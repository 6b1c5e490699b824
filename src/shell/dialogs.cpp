/*
 * Carries a dialog request from a task to the main thread and its answer back, and turns a chosen
 * entry into a file path.
 */
#include "shell/dialogs.h"

#include <glib.h>

#include <mutex>

namespace zvk {

namespace {

std::mutex& backend_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DialogBackend>& backend_slot() {
  static std::shared_ptr<DialogBackend> backend;
  return backend;
}

std::shared_ptr<DialogBackend> current_backend() {
  // The caller gets its own share of the backend, so one replaced while a dialog is open lives on
  // until that dialog is done.
  std::lock_guard lock(backend_mutex());
  return backend_slot();
}

}  // namespace

void set_dialog_backend(std::shared_ptr<DialogBackend> backend) {
  std::lock_guard lock(backend_mutex());
  backend_slot() = std::move(backend);
}

rt::Task<DialogAnswer> show_dialog(App& app, DialogRequest request) {
  auto backend = current_backend();
  if (!backend) co_return std::nullopt;
  auto closed = std::make_shared<rt::Notify>();
  auto slot = std::make_shared<DialogAnswer>();
  bool posted = app.post([backend, request = std::move(request), closed, slot]() {
    backend->show(request, [closed, slot](DialogAnswer answer) {
      *slot = std::move(answer);
      closed->notify();
    });
  });
  if (!posted) co_return std::nullopt;
  co_await closed->wait();
  co_return std::move(*slot);
}

Result<std::string> dialog_path_to_path(const std::string& entry) {
  if (entry.starts_with("/")) return entry;
  GError* error = nullptr;
  char* path = g_filename_from_uri(entry.c_str(), nullptr, &error);
  if (!path) {
    std::string text = error ? error->message : "not a local file: " + entry;
    g_clear_error(&error);
    return make_error(text);
  }
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace zvk
