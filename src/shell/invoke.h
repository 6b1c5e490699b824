#pragma once
// One page command on its way to native code, the once-only reply path back
// to the page, and the readers of named arguments.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zvk {

class App;

// Sends exactly one reply; later calls and copies that reply again do nothing.
// A responder dropped without a reply answers nothing.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  // Takes a success value already written as JSON text, to pass on unchanged.
  using TextSink = std::function<void(std::string json_text)>;
  Responder() = default;
  explicit Responder(Sink sink, TextSink text_sink = nullptr)
      : state_(std::make_shared<State>(std::move(sink), std::move(text_sink))) {}

  void resolve(Json value) const { send(true, std::move(value)); }
  // A success value the command wrote itself, so that the page reads its
  // object keys in the written order (a Json object holds them sorted).
  void resolve_text(std::string json_text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->text_sink) return state_->text_sink(std::move(json_text));
    state_->sink(true, Json::parse(json_text, nullptr, false));
  }
  void reject(std::string message) const { send(false, Json(std::move(message))); }
  template <class T>
  void reply(const Result<T>& result) const {
    if (!result.ok()) return reject(result.error_text());
    if constexpr (std::is_void_v<T>) {
      resolve(nullptr);
    } else {
      resolve(Json(result.value()));
    }
  }
  bool replied() const { return state_ && state_->done.load(); }

 private:
  struct State {
    State(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
    std::atomic<bool> done{false};
    Sink sink;
    TextSink text_sink;
  };
  void send(bool ok, Json value) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string name;
  Json args = Json::object();
  // The call carried raw bytes instead of a JSON object of named arguments.
  bool bytes_payload = false;
  App* app = nullptr;
  Responder responder;
  // The argument object as the page's message held it, when it came as text:
  // a key given twice is still there, which `args` cannot show.
  std::string args_text;
};

// "invalid args `{key}` for command `{name}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
// The JSON reader's description of what was found, e.g. `string "a"`.
std::string json_unexpected(const Json& value);
// "invalid type: {found}, expected {expected}"
std::string invalid_type_text(const Json& value, std::string_view expected);

Result<App*> invoke_app_handle(const Invocation& inv);
Result<std::string> command_text_arg(const Invocation& inv, std::string_view key);
Result<bool> command_bool_arg(const Invocation& inv, std::string_view key);
Result<double> command_number_arg(const Invocation& inv, std::string_view key);
Result<std::optional<std::string>> command_optional_text_arg(const Invocation& inv, std::string_view key);
// The raw value of a key (null when missing), for arguments with readers of their own.
Result<Json> command_value_arg(const Invocation& inv, std::string_view key);

// Looks up a state object for a command, with the text the page sees when it
// was never registered.
template <class T>
Result<T*> state_arg(const Invocation& inv);

// Own-command handler: answers whether the name was one of ours.
using InvokeHandler = bool (*)(Invocation& inv);

}  // namespace zvk
