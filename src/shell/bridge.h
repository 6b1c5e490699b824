#pragma once
// The command bridge between the page and native code, independent of the
// web view: key check, plug-in grants, own-command dispatch, and delivery of
// native events to the listeners the page registered.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/invoke.h"
#include "shell/permissions.h"

namespace zvk {

class App;

struct BridgeCall {
  std::string command;
  Json args = Json::object();
  bool bytes_payload = false;
  std::string key;
  CallOrigin origin;
  // `args` as written in the message (see Invocation::args_text).
  std::string args_text;
};

class Bridge {
 public:
  using PluginHandler = std::function<void(const BridgeCall& call, Responder responder)>;

  Bridge(App& app, std::string invoke_key) : app_(app), key_(std::move(invoke_key)) {}

  void set_invoke_handler(InvokeHandler handler) { handler_ = handler; }
  // Handlers for the shell's own plug-in commands ("plugin:...") and for the
  // bridge script's internal calls ("shell:...").
  void add_plugin(std::string command, PluginHandler handler) { plugins_[std::move(command)] = std::move(handler); }

  // Every call gets exactly one reply through `responder`.
  void handle(BridgeCall call, Responder responder);
  // One message of the page's channel, as read_bridge_message reads it, from
  // a caller at `origin`. `send` gets the reply's text exactly once, perhaps
  // on another thread (see bridge_reply_channel).
  void handle_message(std::string_view text, CallOrigin origin, std::function<void(std::string reply)> send);

  const std::string& invoke_key() const { return key_; }

 private:
  App& app_;
  std::string key_;
  InvokeHandler handler_ = nullptr;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
};

// Native events on their way to the page. An event is delivered only to event
// names the page listens to; until the page listens, events wait (a bounded
// number per name), so nothing is lost while the page is still loading.
class PageEvents {
 public:
  using Deliver = std::function<void(const std::string& name, const std::string& payload_json)>;
  static constexpr size_t kMaxWaiting = 64;

  explicit PageEvents(Deliver deliver) : deliver_(std::move(deliver)) {}

  void emit(const std::string& name, std::string payload_json);
  void listen(const std::string& name);
  void unlisten(const std::string& name);
  // The page went away (reload or navigation): its listeners are gone.
  void reset();

 private:
  Deliver deliver_;
  std::map<std::string, int> listeners_;
  std::map<std::string, std::deque<std::string>> waiting_;
};

// The page's command message, JSON text of {"cmd", "key", "bytes", "args"}
// as the bridge script writes it; the origin is left for the caller to fill.
// The error is the text the page receives.
Result<BridgeCall> read_bridge_message(std::string_view text);

// Replies as the bridge script reads them: {"ok":true,"value":…} or
// {"ok":false,"error":…}; a value the command wrote itself passes unchanged.
Responder bridge_reply_channel(std::function<void(std::string reply)> send);

// A plug-in command's text argument: empty when it is missing, refused when
// it is not text.
Result<std::string> plugin_text_arg(const BridgeCall& call, std::string_view key);

// Event names are "zvk:" style words: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

}  // namespace zvk
