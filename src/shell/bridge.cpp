/*
 * Takes calls from the page to native code and carries events back. handle_message parses a
 * message and gives it to handle, which checks the key and the origin before it routes the command
 * to a plugin or to the program's handler. PageEvents counts listeners by event name and holds
 * payloads back while a name has none.
 */
#include "shell/bridge.h"

#include "shell/app.h"
#include "shell/z85.h"

namespace zvk {

void Bridge::handle(BridgeCall call, Responder responder) {
  if (!invoke_key_matches(key_, call.key)) {
    responder.reject("Invalid invoke key");
    return;
  }
  // Native code is reached from the program's own pages only.
  if (!call.origin.local_page) {
    responder.reject(call.command + " not allowed from a remote page");
    return;
  }
  bool is_plugin = call.command.starts_with("plugin:");
  // Both prefixes are looked up in the same plugins_ table, but only "plugin:" commands go through
  // check_plugin_command first.
  if (is_plugin || call.command.starts_with("shell:")) {
    if (is_plugin) {
      auto allowed = check_plugin_command(call.command, call.origin, call.args);
      if (!allowed) {
        responder.reject(allowed.error_text());
        return;
      }
    }
    auto it = plugins_.find(call.command);
    if (it == plugins_.end()) {
      responder.reject("Command " + call.command + " not found");
      return;
    }
    it->second(call, std::move(responder));
    return;
  }
  Invocation inv;
  inv.name = std::move(call.command);
  inv.args = std::move(call.args);
  inv.bytes_payload = call.bytes_payload;
  inv.app = &app_;
  // Copied, not moved, because the rejection below still needs the responder when no handler takes
  // the command.
  inv.responder = responder;
  inv.args_text = std::move(call.args_text);
  // An unset handler_ counts as not handled, so the page gets the same "not found" answer as for
  // an unknown command.
  bool handled = handler_ && handler_(inv);
  if (!handled) responder.reject("Command " + inv.name + " not found");
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

void PageEvents::emit(const std::string& name, std::string payload_json) {
  if (listeners_[name] > 0) {
    deliver_(name, payload_json);
    return;
  }
  // With nobody listening the payload waits in order of arrival, and beyond kMaxWaiting the oldest
  // ones are dropped.
  auto& queue = waiting_[name];
  queue.push_back(std::move(payload_json));
  while (queue.size() > kMaxWaiting) queue.pop_front();
}

void PageEvents::listen(const std::string& name) {
  // Only the step from 0 to 1 listeners releases the waiting payloads; a second listener finds the
  // count at 2 and gets just later events.
  if (++listeners_[name] != 1) return;
  auto it = waiting_.find(name);
  if (it == waiting_.end()) return;
  // The queue is taken out of the map before delivery, so a deliver_ that calls back into this
  // object cannot change the queue being walked. The count is already 1, so an event emitted
  // meanwhile is delivered directly.
  auto queue = std::move(it->second);
  waiting_.erase(it);
  for (auto& payload : queue) deliver_(name, payload);
}

void PageEvents::unlisten(const std::string& name) {
  auto it = listeners_.find(name);
  // The count stops at 0, so a surplus unlisten cannot cancel out a later listen.
  if (it != listeners_.end() && it->second > 0) --it->second;
}

// Only the counts go. Payloads still waiting are kept for the next first listener, and new events
// queue until then.
void PageEvents::reset() { listeners_.clear(); }

void Bridge::handle_message(std::string_view text, CallOrigin origin, std::function<void(std::string reply)> send) {
  // The responder is made before parsing, so that an unreadable message is answered as well.
  Responder responder = bridge_reply_channel(std::move(send));
  Result<BridgeCall> call = read_bridge_message(text);
  if (!call) return responder.reject(call.error_text());
  // The origin is set from the caller's argument after parsing, so the check in handle does not
  // depend on the message text.
  call->origin = std::move(origin);
  handle(std::move(*call), std::move(responder));
}

}  // namespace zvk
