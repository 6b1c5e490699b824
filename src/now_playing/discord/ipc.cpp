/*
 * Encodes and decodes the frames exchanged with the Discord client, builds and recognises
 * handshake messages, and lists the socket paths to try. Received bytes go into FrameDecoder::feed
 * in pieces of any size, and next is then called until it returns nothing. Once a header is
 * refused the decoder stays failed, so the reader has to check failed() to tell that from a frame
 * still incomplete.
 */
#include "now_playing/discord/ipc.h"

#include <cstdlib>

namespace zvk::discord {

namespace {

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_le32(const unsigned char* p) {
  // Widened to unsigned before shifting, since a top byte of 0x80 or more would not fit a signed
  // int.
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::string encode_frame(std::uint32_t op, const Json& body) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw. The length
  // written below is that of the dumped text.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(8 + text.size());
  put_le32(out, op);
  put_le32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  return out;
}

void FrameDecoder::feed(const void* data, std::size_t size) {
  if (failed_) return;
  // Consumed bytes are erased once they fill at least half the buffer: at offset 600 of 1000, 400
  // bytes move. Erasing after each frame would shift the remainder every time.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

std::optional<IpcFrame> FrameDecoder::next() {
  // offset_ never passes the buffer's size, so this subtraction can't wrap.
  if (failed_ || buffer_.size() - offset_ < 8) return std::nullopt;
  const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const std::uint32_t op = get_le32(header);
  const std::uint32_t length = get_le32(header + 4);
  // Tested before waiting for the body, so an oversized length can't make the buffer grow towards
  // it.
  if (length > kMaxFrameBody) {
    failed_ = true;
    buffer_.clear();
    offset_ = 0;
    return std::nullopt;
  }
  // offset_ stays put, so the same header is read again after the next feed. A 10-byte body needs
  // 18 bytes in all.
  if (buffer_.size() - offset_ - 8 < length) return std::nullopt;
  IpcFrame frame{op, buffer_.substr(offset_ + 8, length)};
  offset_ += 8 + length;
  return frame;
}

Json parse_body_or_null(std::string_view body) {
  // With exceptions off, a parse failure comes back as a discarded value.
  Json value = Json::parse(body.begin(), body.end(), nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

bool is_ready_frame(const IpcFrame& frame) {
  if (frame.op != kOpFrame) return false;
  Json body = Json::parse(frame.body, nullptr, false);
  if (!body.is_object()) return false;
  auto evt = body.find("evt");
  return evt != body.end() && evt->is_string() && evt->get_ref<const std::string&>() == "READY";
}

bool is_valid_application_id(std::string_view id) {
  // Discord's client ids are 19 decimal digits; anything else is a build mistake.
  if (id.size() != 19) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Json handshake_body(std::string_view application_id) {
  Json body = Json::object();
  body["client_id"] = std::string(application_id);
  body["v"] = 1;
  return body;
}

std::vector<std::string> discord_ipc_candidates(const EnvLookup& env) {
  std::vector<std::string> folders;
  // Trailing slashes go first, so "/tmp/" and "/tmp" count as one folder, tried at its first
  // position.
  auto add = [&folders](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return;
    for (const auto& f : folders) {
      if (f == folder) return;
    }
    folders.push_back(std::move(folder));
  };
  if (const char* runtime = env("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string base = runtime;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    add(base);
    add(base + "/app/com.discordapp.Discord");
    add(base + "/snap.discord");
  }
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    if (const char* value = env(name); value && *value) add(value);
  }
  // With XDG_RUNTIME_DIR set to /run/user/1000 and TMPDIR to /tmp, this adds nothing new: four
  // folders, forty paths.
  add("/tmp");
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    for (int n = 0; n < 10; ++n) out.push_back(folder + "/discord-ipc-" + std::to_string(n));
  }
  return out;
}

std::vector<std::string> discord_ipc_candidates() {
  return discord_ipc_candidates([](const char* name) { return std::getenv(name); });
}

}  // namespace zvk::discord
