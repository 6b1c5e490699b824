/*
 * Turns the page's message text into a BridgeCall and wraps a command's outcome in the JSON text
 * the page reads back.
 */
#include <optional>
#include <string>

#include "base/json_text.h"
#include "shell/bridge.h"

namespace zvk {

Result<BridgeCall> read_bridge_message(std::string_view text) {
  // One pass reads the message and keeps the arguments' own text.
  ParsedObject read = parse_object_with_member(text, "args");
  Json& parsed = read.value;
  auto cmd = parsed.is_object() ? parsed.find("cmd") : parsed.end();
  if (cmd == parsed.end() || !cmd->is_string()) return make_error("malformed command");
  // The bridge script writes the key as text and the flag as a boolean;
  // anything else is no message of ours.
  auto key = parsed.find("key");
  auto bytes = parsed.find("bytes");
  if ((key != parsed.end() && !key->is_string()) || (bytes != parsed.end() && !bytes->is_boolean())) {
    return make_error("malformed command");
  }
  BridgeCall call;
  call.command = std::move(cmd->get_ref<std::string&>());
  if (key != parsed.end()) call.key = std::move(key->get_ref<std::string&>());
  if (bytes != parsed.end()) call.bytes_payload = bytes->get<bool>();
  // Arguments that are missing or not an object leave the empty defaults, so
  // {"cmd":"a","args":[1]} reads like a call without arguments.
  if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) {
    call.args = std::move(*args);
    call.args_text = std::move(read.member_text).value_or("");
  }
  return call;
}

Responder bridge_reply_channel(std::function<void(std::string reply)> send) {
  auto sink = [send](bool ok, Json value) {
    std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    text += dump_lossy(value);
    text += '}';
    send(std::move(text));
  };
  // Both closures keep their own copy of `send`, because a Responder can answer either way. This
  // text is spliced in unparsed and must already be valid JSON: 7 becomes {"ok":true,"value":7}.
  return Responder(sink, [send](std::string value_text) { send("{\"ok\":true,\"value\":" + value_text + "}"); });
}

Result<std::string> plugin_text_arg(const BridgeCall& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  // A missing argument and an empty one look the same to the caller; a null or a number is refused
  // with an error that names the command.
  if (it == call.args.end()) return std::string();
  if (!it->is_string()) return make_error(invalid_args_text(key, call.command, invalid_type_text(*it, "a string")));
  return it->get<std::string>();
}

}  // namespace zvk
