/*
 * Moves the session token between the page, a copy in memory and the store. A get asks the store
 * and updates the copy from its answer; a set changes the copy first and then the store. Store
 * callbacks may run on any thread, so the copy and its counter are used under the mutex.
 */
#include "app/session.h"

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/read_args.h"

namespace zvk::session {

namespace {

// Without a registered store nothing survives a restart: reads find none,
// writes fail.
class NoTokenStore final : public TokenStore {
 public:
  void get(std::function<void(Result<std::optional<std::string>>)> done) override {
    done(std::optional<std::string>());
  }
  void set(std::string, std::function<void(Result<void>)> done) override { done(make_error(kNoStoreText)); }
  void remove(std::function<void(Result<void>)> done) override { done(make_error(kNoStoreText)); }

 private:
  static constexpr const char* kNoStoreText = "no token store";
};

}  // namespace

TokenStore& token_store(App& app) {
  if (TokenStore* registered = app.state().try_get<TokenStore>()) return *registered;
  // Holds no state, so one instance serves every caller and the returned reference stays valid.
  static NoTokenStore none;
  return none;
}

std::optional<std::string> current_token(App& app) {
  auto* session = app.state().try_get<SessionState>();
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  return session->token;
}

void session_token_get(Invocation& inv) {
  auto args = read_args(inv, state_arg<SessionState>(inv));
  if (!args) return;
  auto [shared] = *args;
  std::uint64_t sets_seen;
  {
    // Released before the store is called, since its callback may run inside that call and takes
    // the same mutex.
    std::lock_guard lock(shared->mutex);
    sets_seen = shared->sets;
  }
  Responder responder = inv.responder;
  token_store(*inv.app).get([shared, sets_seen, responder](Result<std::optional<std::string>> read) {
    // Any failure reads as no token: the page then behaves as signed out.
    std::optional<std::string> token;
    if (read.ok()) token = std::move(read.value());
    {
      std::lock_guard lock(shared->mutex);
      // If the count was 3 at the start and a set made it 4, the copy keeps the newer token; the
      // page is still answered with what was read.
      if (shared->sets == sets_seen) shared->token = token;
    }
    responder.resolve(token ? Json(*token) : Json(nullptr));
  });
}

void session_token_set(Invocation& inv) {
  auto args = read_args(inv, state_arg<SessionState>(inv), command_optional_text_arg(inv, "token"));
  if (!args) return;
  auto& [shared, token] = *args;
  {
    std::lock_guard lock(shared->mutex);
    // Copied and not moved, because the store needs the token below.
    shared->token = token;
    ++shared->sets;
  }
  Responder responder = inv.responder;
  auto done = [responder](Result<void> result) { responder.reply(result); };
  TokenStore& store = token_store(*inv.app);
  if (token.has_value() && !token->empty()) {
    store.set(std::move(*token), std::move(done));
  } else {
    store.remove(std::move(done));
  }
}

}  // namespace zvk::session
