// fuzz-sources: src/base/json_text.cpp
// fuzz-dict: json.dict
// A member's text taken from arbitrary text: whenever one is found, it reads
// back as the very value that parsing the whole object gives for that key;
// reading the value and the member at once gives the same as apart.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto member = zvk::json_member_text(text, "args");
  auto parsed = zvk::Json::parse(text, nullptr, false);
  bool container =
      parsed.is_object() && parsed.contains("args") && (parsed["args"].is_object() || parsed["args"].is_array());
  if (member.has_value() != container) __builtin_trap();
  // The single reading agrees with the two separate ones.
  auto read = zvk::parse_object_with_member(text, "args");
  if (read.member_text != member) __builtin_trap();
  if (parsed.is_object() ? read.value != parsed : !read.value.is_discarded()) __builtin_trap();
  if (!member) return 0;
  auto value = zvk::Json::parse(*member, nullptr, false);
  if (value.is_discarded() || value != parsed["args"]) __builtin_trap();
  return 0;
}
