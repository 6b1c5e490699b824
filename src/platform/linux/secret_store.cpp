/*
 * Keeps a token in the user's secret service through libsecret without blocking the callers.
 * Requests are posted to a private thread, whose main context runs them one at a time from a
 * queue. The request at the front starts its libsecret call together with a deadline timer; the
 * completion callbacks lead to finish, which removes it, starts the next and answers the caller.
 * Reads and removals may need a second libsecret call under the same timer. Answers arrive on the
 * private thread, not on the caller's.
 */
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <deque>
#include <thread>

namespace zvk::platform {

namespace {

const SecretSchema* token_schema() {
  // Items are found by their attributes alone, whoever wrote them.
  static const SecretSchema schema = {
      "ru.t7wen.zvk.desktop.Token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

std::string error_text(GError* error, const char* fallback) {
  return error && error->message && *error->message ? error->message : fallback;
}

class SecretTokenStore final : public session::TokenStore {
 public:
  SecretTokenStore(std::string service, std::string user, std::chrono::milliseconds deadline)
      : service_(std::move(service)), user_(std::move(user)), deadline_(deadline) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::thread([context = context_, loop = loop_] {
      // libsecret delivers completions to the context that is thread-default when a call starts.
      // Pushing this one keeps the callbacks on the store's thread, where they use queue_ without
      // a lock.
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
      g_main_loop_unref(loop);
      g_main_context_unref(context);
    }).detach();
  }

  // Operations still waiting are dropped unanswered; keep the store while
  // answers are expected.
  ~SecretTokenStore() override { g_main_loop_quit(loop_); }

  void get(std::function<void(Result<std::optional<std::string>>)> done) override {
    enqueue([done = std::move(done)](SecretTokenStore& self, Op& op) mutable {
      auto* boxed = new std::function<void(Result<std::optional<std::string>>)>(std::move(done));
      // finish tells a read from a write by which of the two pointers is set, so this comes before
      // the call starts.
      op.finish_read = boxed;
      // The read goes through a search that loads the secret: libsecret's lookup keeps each
      // answer's message body (about a kilobyte a read).
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, op.cancellable, &SecretTokenStore::service_ready, &self);
    });
  }

  void set(std::string token, std::function<void(Result<void>)> done) override {
    enqueue([token = std::move(token), done = std::move(done)](SecretTokenStore& self, Op& op) mutable {
      op.finish_write = new std::function<void(Result<void>)>(std::move(done));
      std::string label = self.service_ + " " + self.user_;
      secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), op.cancellable,
                            &SecretTokenStore::store_done, &self, "service", self.service_.c_str(), "user",
                            self.user_.c_str(), nullptr);
    });
  }

  void remove(std::function<void(Result<void>)> done) override {
    enqueue([done = std::move(done)](SecretTokenStore& self, Op& op) mutable {
      op.finish_write = new std::function<void(Result<void>)>(std::move(done));
      secret_password_clear(token_schema(), op.cancellable, &SecretTokenStore::clear_done, &self, "service",
                            self.service_.c_str(), "user", self.user_.c_str(), nullptr);
    });
  }

 private:
  // One queued request. `start` runs when its turn comes; the fields after it are filled from then
  // on, and finish releases them and deletes the boxed callback.
  struct Op {
    std::function<void(SecretTokenStore&, Op&)> start;
    GCancellable* cancellable = nullptr;
    GSource* timer = nullptr;
    bool timed_out = false;
    std::function<void(Result<std::optional<std::string>>)>* finish_read = nullptr;
    std::function<void(Result<void>)>* finish_write = nullptr;
  };

  // Called from any thread; the queue itself is only touched on the store's thread.
  void enqueue(std::function<void(SecretTokenStore&, Op&)> start) {
    auto* boxed = new std::pair<SecretTokenStore*, std::function<void(SecretTokenStore&, Op&)>>(this, std::move(start));
    // From another thread the request is posted to the loop. On the store's own thread, as from
    // inside an answer, GLib runs it at once, so it relies on finish having put the queue in order
    // before answering.
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* item = static_cast<std::pair<SecretTokenStore*, std::function<void(SecretTokenStore&, Op&)>>*>(data);
          // Appending to a deque leaves references to its elements valid, so the Op& of a running
          // request survives new arrivals.
          item->first->queue_.push_back(Op{std::move(item->second)});
          item->first->start_next();
          return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) {
          delete static_cast<std::pair<SecretTokenStore*, std::function<void(SecretTokenStore&, Op&)>>*>(data);
        });
  }

  void start_next() {
    // The running request stays at the front until finish removes it; the timer and the completion
    // callbacks rely on that to find it.
    if (running_ || queue_.empty()) return;
    running_ = true;
    Op& op = queue_.front();
    op.cancellable = g_cancellable_new();
    // The clock starts with the request's turn, not when it is queued: behind two requests that
    // each use up a 5000 ms deadline, a third begins after about 10 s.
    op.timer = g_timeout_source_new(static_cast<guint>(deadline_.count()));
    g_source_set_callback(
        op.timer,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<SecretTokenStore*>(data);
          Op& current = self->queue_.front();
          // Marked before cancelling. The cancel only makes the pending libsecret call end early;
          // its completion callback still comes and leads to finish, which gives the answer.
          current.timed_out = true;
          g_cancellable_cancel(current.cancellable);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(op.timer, context_);
    op.start(*this, op);
  }

  // Ends the running operation, starts the next one and then answers: a caller may let the
  // store go as soon as its last answer arrives, so nothing of it is touched after that.
  void finish(Op& op, GError* error, std::optional<std::string> secret) {
    // Destroying a timer that has fired is harmless, as the reference from its creation is still
    // held. It must happen before the next request moves to the front, or a late timer would
    // cancel that one.
    g_source_destroy(op.timer);
    g_source_unref(op.timer);
    g_object_unref(op.cancellable);
    // Copied out because pop_front destroys the Op that `op` refers to.
    bool timed_out = op.timed_out;
    auto* read = op.finish_read;
    auto* write = op.finish_write;
    queue_.pop_front();
    running_ = false;
    start_next();
    if (read) {
      (*read)(error ? Result<std::optional<std::string>>(make_error(error_text(error, kSecretTimeoutText)))
                    : Result<std::optional<std::string>>(std::move(secret)));
      delete read;
    } else if (write) {
      // Past the deadline a write reports the timeout even if the service finished it after all,
      // so a timeout does not prove that nothing was stored or removed.
      if (timed_out) {
        (*write)(make_error(kSecretTimeoutText));
      } else if (error) {
        (*write)(make_error(error_text(error, "secret service error")));
      } else {
        (*write)(Result<void>());
      }
      delete write;
    }
    if (error) g_error_free(error);
  }

  static void service_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretTokenStore*>(data);
    GError* error = nullptr;
    SecretService* service = secret_service_get_finish(result, &error);
    Op& op = self->queue_.front();
    if (!service) {
      self->finish(op, error, std::nullopt);
      return;
    }
    GHashTable* attributes = secret_attributes_build(token_schema(), "service", self->service_.c_str(), "user",
                                                     self->user_.c_str(), nullptr);
    // Without SECRET_SEARCH_ALL the search gives at most one item. Unlocking may prompt the user,
    // and that time counts against the deadline.
    secret_service_search(service, token_schema(), attributes,
                          SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), op.cancellable,
                          &SecretTokenStore::search_done, self);
    g_hash_table_unref(attributes);
    g_object_unref(service);
  }

  static void search_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretTokenStore*>(data);
    GError* error = nullptr;
    GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
    // Stays nullopt when no item matches or its secret is not text; with no error, that is a
    // successful read of an absent token.
    std::optional<std::string> value;
    if (items) {
      // Only a text secret is a token, as a password lookup would answer.
      if (SecretValue* secret = secret_item_get_secret(SECRET_ITEM(items->data))) {
        if (const gchar* text = secret_value_get_text(secret)) value = text;
        secret_value_unref(secret);
      }
    }
    g_list_free_full(items, g_object_unref);
    self->finish(self->queue_.front(), error, std::move(value));
  }

  static void store_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretTokenStore*>(data);
    GError* error = nullptr;
    secret_password_store_finish(result, &error);
    self->finish(self->queue_.front(), error, std::nullopt);
  }

  static void clear_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretTokenStore*>(data);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_finish(result, &error);
    Op& op = self->queue_.front();
    if (error || removed) {
      self->finish(op, error, std::nullopt);
      return;
    }
    // Nothing removed: a locked keyring hides its items from the removal, so look for one
    // that is still there before calling it done.
    secret_password_search(token_schema(), SECRET_SEARCH_ALL, op.cancellable, &SecretTokenStore::left_done, self,
                           "service", self->service_.c_str(), "user", self->user_.c_str(), nullptr);
  }

  static void left_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretTokenStore*>(data);
    GError* error = nullptr;
    GList* left = secret_password_search_finish(result, &error);
    // Items still present turn the removal into a failure; an empty list means there was nothing
    // to remove, which counts as success. An error of the search itself is kept.
    if (left && !error) g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kSecretLockedText);
    g_list_free_full(left, g_object_unref);
    self->finish(self->queue_.front(), error, std::nullopt);
  }

  std::string service_;
  std::string user_;
  std::chrono::milliseconds deadline_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::deque<Op> queue_;
  bool running_ = false;
};

}  // namespace

std::shared_ptr<session::TokenStore> make_secret_token_store(std::string service, std::string user,
                                                             std::chrono::milliseconds deadline) {
  return std::make_shared<SecretTokenStore>(std::move(service), std::move(user), deadline);
}

// The first call's identifier names the service for the whole process; later calls get the same
// store whatever they pass.
std::shared_ptr<session::TokenStore> session_secret_store(const std::string& identifier) {
  // Never destroyed: its thread outlives every caller.
  static auto* store =
      new std::shared_ptr<session::TokenStore>(make_secret_token_store(identifier, session::kTokenUser));
  return *store;
}

}  // namespace zvk::platform
