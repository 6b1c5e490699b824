#include "base/main_queue.h"

#include <glib.h>

namespace zvk {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

MainQueue::MainQueue(GMainContext* context) : context_(context) {}

bool MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // An idle source, not g_main_context_invoke: that one runs at once when the
  // caller already owns the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), drop);
  g_source_attach(source, context_);
  g_source_unref(source);
  return true;
}

void MainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace zvk
