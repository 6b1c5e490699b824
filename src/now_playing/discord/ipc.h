#pragma once
// The local IPC of the Discord desktop client: where its sockets are and the
// frames both sides exchange. No I/O here, so a fuzzer reaches all of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zvk::discord {

inline constexpr std::uint32_t kMaxFrameBody = 1'048'576;

enum IpcOp : std::uint32_t { kOpHandshake = 0, kOpFrame = 1, kOpClose = 2, kOpPing = 3, kOpPong = 4 };

struct IpcFrame {
  std::uint32_t op = 0;
  std::string body;
  bool operator==(const IpcFrame&) const = default;
};

// Op code and body length (both little-endian 32-bit), then the compact JSON.
std::string encode_frame(std::uint32_t op, const Json& body);

// Cuts a byte stream into frames. A header announcing more than
// kMaxFrameBody bytes ends the stream for good.
class FrameDecoder {
 public:
  void feed(const void* data, std::size_t size);
  // The next complete frame, if any.
  std::optional<IpcFrame> next();
  bool failed() const { return failed_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

// A body that is not valid JSON reads as null.
Json parse_body_or_null(std::string_view body);
// An op 1 frame whose body is an object with "evt" equal to "READY".
bool is_ready_frame(const IpcFrame& frame);

// Exactly 19 decimal digits, the form of a Discord client id.
bool is_valid_application_id(std::string_view id);
Json handshake_body(std::string_view application_id);

// Socket paths to try, in order: ten numbers in each folder.
using EnvLookup = std::function<const char*(const char*)>;
std::vector<std::string> discord_ipc_candidates(const EnvLookup& env);
std::vector<std::string> discord_ipc_candidates();

}  // namespace zvk::discord
