/*
 * Reads named arguments out of a page command and words the errors for those that are absent or of
 * the wrong JSON kind. The argument readers share one lookup, which hands back a pointer, then
 * copy the value out, so a result does not depend on the invocation staying alive. Nothing here
 * replies to the page: errors go back to the caller as results.
 */
#include "shell/invoke.h"

#include "shell/app.h"

namespace zvk {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return out;
}

std::string json_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump() adds the quotes and escapes itself, so no backticks are put around the text.
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      // Reached by binary and discarded values.
      return "bytes";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  std::string out = "invalid type: " + json_unexpected(value) + ", expected ";
  out.append(expected);
  return out;
}

namespace {

// Finds a key's value; a missing key gives null.
Result<const Json*> find_arg(const Invocation& inv, std::string_view key) {
  // Comes before the lookup so that a bytes call fails even for an optional argument, instead of
  // passing as a missing key.
  if (inv.bytes_payload) {
    std::string detail = "command " + inv.name + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload";
    return make_error(invalid_args_text(key, inv.name, detail));
  }
  // Static, because its address is returned and must outlive the call.
  static const Json null_value;
  if (!inv.args.is_object()) return &null_value;
  auto it = inv.args.find(std::string(key));
  // The pointer leads into inv.args and holds only while that object is left unchanged.
  return it == inv.args.end() ? &null_value : &*it;
}

std::string missing_text(const Invocation& inv, std::string_view key) {
  return invalid_args_text(key, inv.name, "command " + inv.name + " missing required key " + std::string(key));
}

}  // namespace

Result<App*> invoke_app_handle(const Invocation& inv) {
  if (!inv.app) return make_error("the application handle is gone");
  return inv.app;
}

namespace {

// One required argument of one JSON kind: missing, null and mistyped are told apart.
template <typename T>
Result<T> typed_arg(const Invocation& inv, std::string_view key, bool (Json::*fits)() const noexcept,
                    const char* kind) {
  auto found = find_arg(inv, key);
  if (!found) return found.error();
  const Json& v = **found;
  // A null may be a missing key or a written one, so the key is looked up again. For key `path`,
  // {} gives "missing required key path", while {"path":null} goes on to "invalid type: null,
  // expected a string".
  if (v.is_null() && (!inv.args.is_object() || !inv.args.contains(std::string(key))))
    return make_error(missing_text(inv, key));
  if (!(v.*fits)()) return make_error(invalid_args_text(key, inv.name, invalid_type_text(v, kind)));
  return v.get<T>();
}

}  // namespace

Result<std::string> command_text_arg(const Invocation& inv, std::string_view key) {
  return typed_arg<std::string>(inv, key, &Json::is_string, "a string");
}

Result<bool> command_bool_arg(const Invocation& inv, std::string_view key) {
  return typed_arg<bool>(inv, key, &Json::is_boolean, "a boolean");
}

Result<double> command_number_arg(const Invocation& inv, std::string_view key) {
  // Integers pass too and are converted: 5 becomes 5.0, and beyond 2^53 digits may be rounded.
  return typed_arg<double>(inv, key, &Json::is_number, "a number");
}

Result<std::optional<std::string>> command_optional_text_arg(const Invocation& inv, std::string_view key) {
  auto found = find_arg(inv, key);
  if (!found) return found.error();
  const Json& v = **found;
  // Missing and null both give an empty optional; an empty string counts as present.
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return make_error(invalid_args_text(key, inv.name, invalid_type_text(v, "a string")));
  return std::optional<std::string>(v.get<std::string>());
}

Result<Json> command_value_arg(const Invocation& inv, std::string_view key) {
  auto found = find_arg(inv, key);
  if (!found) return found.error();
  return **found;
}

}  // namespace zvk
