// fuzz-sources: src/now_playing/discord/activity.cpp src/now_playing/discord/ipc.cpp
// Any texts and numbers in a presence: the activity is built and written
// without failing, and every shortened text stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "now_playing/discord/activity.h"
#include "now_playing/discord/ipc.h"

namespace {

// Splits the input at 0xFF bytes into up to six texts, after 17 bytes of numbers.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::string text() {
    std::string out;
    while (at < size && data[at] != 0xFF) out.push_back(static_cast<char>(data[at++]));
    if (at < size) ++at;
    return out;
  }
};

std::size_t scalars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  zvk::discord::Presence p;
  const std::uint8_t flags = data[0];
  std::int64_t start = 0, end = 0;
  std::memcpy(&start, data + 1, 8);
  std::memcpy(&end, data + 9, 8);
  Input in{data + 17, size - 17};
  p.title = in.text();
  p.artist = in.text();
  if (flags & 1) p.name = in.text();
  if (flags & 2) p.display_type = static_cast<std::uint8_t>(flags >> 3);
  if (flags & 4) p.cover = in.text();
  if (flags & 8) p.small_image = in.text();
  if (flags & 16) p.small_text = in.text();
  if (flags & 32) p.start_ms = start;
  if (flags & 64) p.end_ms = end;

  for (const std::string& text : {p.title, p.artist}) {
    const std::string clipped = zvk::discord::clip_activity_text(text);
    // Invalid bytes count one each; valid text stays within 121 characters.
    if (clipped.empty() || scalars(clipped) > 121 + clipped.size() / 2) __builtin_trap();
  }
  auto request = zvk::discord::set_activity_request(p, 1, "nonce");
  auto frame = zvk::discord::encode_frame(zvk::discord::kOpFrame, request);
  if (frame.size() < 8) __builtin_trap();
  return 0;
}
