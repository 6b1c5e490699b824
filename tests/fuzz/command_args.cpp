// fuzz-sources: src/shell/bridge_message.cpp src/shell/invoke.cpp src/base/json_text.cpp
// fuzz-sources: src/now_playing/discord/presence_reader.cpp
// fuzz-dict: json.dict
// A command message from the page as arbitrary text, then every reader of the
// own commands' arguments over what it carries: each either gives the value
// the message holds or a rejection the page can be sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "now_playing/discord/presence_reader.h"
#include "shell/bridge.h"
#include "shell/read_args.h"

namespace {

// Every key the own commands read.
constexpr std::string_view kKeys[] = {"title", "artist", "artwork", "playing", "enabled", "presence",
                                      "id",    "name",   "text",    "token",   "track"};

const zvk::Json* given(const zvk::Invocation& inv, std::string_view key) {
  auto it = inv.args.find(std::string(key));
  return it == inv.args.end() ? nullptr : &*it;
}

// A rejection names the argument and the command, and is text the reply can carry.
void check_rejection(const zvk::Invocation& inv, std::string_view key, const std::string& text) {
  if (!text.starts_with(zvk::invalid_args_text(key, inv.name, ""))) __builtin_trap();
  (void)zvk::Json(text).dump();
}

template <class T>
void check_read(const zvk::Invocation& inv, std::string_view key, const zvk::Result<T>& read) {
  if (!read) return check_rejection(inv, key, read.error_text());
  if (inv.bytes_payload) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = zvk::read_bridge_message(text);
  if (!call) return 0;
  if (!call->args.is_object()) __builtin_trap();
  // The text kept for the strict readers is the very object that was parsed.
  if (!call->args_text.empty() && zvk::Json::parse(call->args_text, nullptr, false) != call->args) __builtin_trap();

  // The shell's plug-in commands read theirs from the same object.
  for (std::string_view key : {"event", "url", "message"}) {
    auto read = zvk::plugin_text_arg(*call, key);
    if (!read) {
      check_rejection(zvk::Invocation{.name = call->command}, key, read.error_text());
    } else if (!read->empty() && call->args[std::string(key)] != *read) {
      __builtin_trap();
    }
  }

  zvk::Invocation inv;
  inv.name = call->command;
  inv.args = call->args;
  inv.bytes_payload = call->bytes_payload;
  inv.args_text = call->args_text;
  for (std::string_view key : kKeys) {
    const zvk::Json* value = given(inv, key);
    auto text_read = zvk::command_text_arg(inv, key);
    check_read(inv, key, text_read);
    if (text_read && (!value || !value->is_string() || *value != *text_read)) __builtin_trap();
    auto bool_read = zvk::command_bool_arg(inv, key);
    check_read(inv, key, bool_read);
    if (bool_read && (!value || !value->is_boolean() || *value != *bool_read)) __builtin_trap();
    auto optional_read = zvk::command_optional_text_arg(inv, key);
    check_read(inv, key, optional_read);
    if (optional_read && optional_read->has_value() != (value && !value->is_null())) __builtin_trap();
    auto value_read = zvk::command_value_arg(inv, key);
    check_read(inv, key, value_read);
    if (value_read && *value_read != (value ? *value : zvk::Json())) __builtin_trap();
  }

  // The reader of several at once answers with the first rejection, once.
  int replies = 0;
  std::string rejection;
  inv.responder = zvk::Responder([&](bool ok, zvk::Json reply) {
    ++replies;
    if (ok || !reply.is_string()) __builtin_trap();
    rejection = reply.get<std::string>();
  });
  auto title = zvk::command_text_arg(inv, "title");
  auto playing = zvk::command_bool_arg(inv, "playing");
  auto args = zvk::read_args(inv, title, zvk::command_optional_text_arg(inv, "artwork"), playing);
  if (args.has_value() == (replies == 1)) __builtin_trap();
  if (!title && rejection != title.error_text()) __builtin_trap();

  // discord_set's record: the strict reader over the text as written.
  auto presence = zvk::command_value_arg(inv, "presence");
  if (presence && !presence->is_null()) {
    std::optional<std::string> member = zvk::json_member_text(inv.args_text, "presence");
    auto read = zvk::discord::read_presence_text(member ? *member : presence->dump());
    if (!read) check_rejection(inv, "presence", zvk::invalid_args_text("presence", inv.name, read.error_text()));
  }
  return 0;
}
