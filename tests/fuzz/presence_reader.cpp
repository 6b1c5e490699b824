// fuzz-sources: src/now_playing/discord/presence_reader.cpp src/shell/invoke.cpp
// fuzz-dict: json.dict
// The now-playing reader over arbitrary text. Whatever the text-level reader
// accepts, the reader of parsed values must accept with the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "now_playing/discord/presence_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = zvk::discord::read_presence_text(text);
  if (!from_text) return 0;
  auto parsed = zvk::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) __builtin_trap();
  auto from_value = zvk::discord::read_presence(parsed);
  if (!from_value || !(from_value.value() == from_text.value())) __builtin_trap();
  return 0;
}
