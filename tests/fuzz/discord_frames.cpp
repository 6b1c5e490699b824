// fuzz-sources: src/now_playing/discord/ipc.cpp
// fuzz-dict: json.dict
// Bytes from the Discord client's socket: the frame reader, then what the
// presence task reads from each frame.
#include <cstddef>
#include <cstdint>

#include "now_playing/discord/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zvk::discord::FrameDecoder decoder;
  // Fed in uneven pieces, as a socket delivers them.
  std::size_t at = 0;
  std::size_t piece = 1;
  while (at < size) {
    const std::size_t n = std::min(piece, size - at);
    decoder.feed(data + at, n);
    at += n;
    piece = piece * 3 % 61 + 1;
    while (auto frame = decoder.next()) {
      if (frame->body.size() > zvk::discord::kMaxFrameBody) __builtin_trap();
      (void)zvk::discord::is_ready_frame(*frame);
      (void)zvk::discord::encode_frame(zvk::discord::kOpPong, zvk::discord::parse_body_or_null(frame->body));
    }
  }
  return 0;
}
