/*
 * Follows one bus name through a small set of states. A missing name moves Ready to Waiting and
 * starts a timer; then either the owner appears, giving Late and the callback, or the timer fires,
 * giving Absent. Each of these ends stops the watch, as does finding an owner at once.
 */
#include "platform/linux/keyring_watch.h"

#include <gio/gio.h>

#include <atomic>

namespace zvk::platform {

namespace {

using session::KeyringState;

class BusKeyringWatch final : public session::KeyringWatch {
 public:
  explicit BusKeyringWatch(std::chrono::seconds wait) : wait_(wait) {}
  ~BusKeyringWatch() override { stop(); }

  void start(std::function<void()> came) override {
    if (watch_id_) return;
    came_ = std::move(came);
    // No auto-start: a service the bus would start on demand comes with the first read.
    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 &BusKeyringWatch::appeared, &BusKeyringWatch::vanished, this, nullptr);
  }

  KeyringState state() const override { return state_.load(); }

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<BusKeyringWatch*>(data);
    // Read before the state changes: only an owner that appears while the timer runs counts as
    // late.
    bool late = self->state_.load() == KeyringState::Waiting;
    self->state_ = late ? KeyringState::Late : KeyringState::Ready;
    // The watch and timer are released before the callback runs, so it finds the state settled.
    self->stop();
    if (late && self->came_) self->came_();
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<BusKeyringWatch*>(data);
    // Only the first absence starts the wait; a repeated report must not add a second timer.
    if (self->state_.load() != KeyringState::Ready || self->timer_id_) return;
    self->state_ = KeyringState::Waiting;
    self->timer_id_ = g_timeout_add_seconds(
        static_cast<guint>(self->wait_.count()),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<BusKeyringWatch*>(data);
          // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and `stop` does
          // not remove it again.
          self->timer_id_ = 0;
          self->state_ = KeyringState::Absent;
          self->stop();
          return G_SOURCE_REMOVE;
        },
        self);
  }

  void stop() {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    watch_id_ = 0;
    if (timer_id_) g_source_remove(timer_id_);
    timer_id_ = 0;
  }

  std::chrono::seconds wait_;
  std::function<void()> came_;
  // Ready also stands for the time before the bus has first answered.
  std::atomic<KeyringState> state_{KeyringState::Ready};
  guint watch_id_ = 0;
  guint timer_id_ = 0;
};

}  // namespace

std::shared_ptr<session::KeyringWatch> make_keyring_watch(std::chrono::seconds wait) {
  return std::make_shared<BusKeyringWatch>(wait);
}

}  // namespace zvk::platform
