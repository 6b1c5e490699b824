#include <gtest/gtest.h>

#include <map>

#include "now_playing/discord/ipc.h"

namespace {

using zvk::Json;
using zvk::discord::FrameDecoder;
using zvk::discord::IpcFrame;

std::string header(std::uint32_t op, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {op, length}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return out;
}

TEST(IpcFrames, EncodingIsLittleEndianOpLengthAndCompactJson) {
  auto bytes = zvk::discord::encode_frame(0, zvk::discord::handshake_body("1234567890123456789"));
  const std::string body = R"({"client_id":"1234567890123456789","v":1})";
  EXPECT_EQ(bytes, header(0, static_cast<std::uint32_t>(body.size())) + body);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\x29\0\0\0", 8));
}

TEST(IpcFrames, DecoderSplitsAStreamFedByteByByte) {
  std::string stream = header(1, 2) + "{}" + header(3, 0) + header(0x01020304, 3) + "abc";
  FrameDecoder decoder;
  std::vector<IpcFrame> frames;
  for (char c : stream) {
    decoder.feed(&c, 1);
    while (auto f = decoder.next()) frames.push_back(*f);
  }
  EXPECT_EQ(frames, (std::vector<IpcFrame>{{1, "{}"}, {3, ""}, {0x01020304, "abc"}}));
  EXPECT_FALSE(decoder.failed());
}

TEST(IpcFrames, BodyLimitIsOneMebibyte) {
  FrameDecoder exact;
  std::string at_limit = header(1, 1'048'576) + std::string(1'048'576, 'x');
  exact.feed(at_limit.data(), at_limit.size());
  auto frame = exact.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->body.size(), 1'048'576u);

  FrameDecoder over;
  std::string too_long = header(1, 1'048'577);
  over.feed(too_long.data(), too_long.size());
  EXPECT_FALSE(over.next());
  EXPECT_TRUE(over.failed());
  std::string more = header(1, 0);
  over.feed(more.data(), more.size());
  EXPECT_FALSE(over.next());  // nothing after that
}

TEST(IpcFrames, ReadyAndPingBodies) {
  EXPECT_TRUE(zvk::discord::is_ready_frame({1, R"({"cmd":"DISPATCH","evt":"READY"})"}));
  EXPECT_FALSE(zvk::discord::is_ready_frame({0, R"({"evt":"READY"})"}));
  EXPECT_FALSE(zvk::discord::is_ready_frame({1, R"({"evt":"ERROR"})"}));
  EXPECT_FALSE(zvk::discord::is_ready_frame({1, R"(["READY"])"}));
  EXPECT_FALSE(zvk::discord::is_ready_frame({1, R"({"evt":["READY"]})"}));
  EXPECT_FALSE(zvk::discord::is_ready_frame({1, "READY"}));
  EXPECT_EQ(zvk::discord::parse_body_or_null(R"({"x":1})"), (Json{{"x", 1}}));
  EXPECT_TRUE(zvk::discord::parse_body_or_null("").is_null());
  EXPECT_TRUE(zvk::discord::parse_body_or_null("{bad").is_null());
}

TEST(IpcFrames, ApplicationIdMustBeNineteenDigits) {
  EXPECT_TRUE(zvk::discord::is_valid_application_id("1234567890123456789"));
  EXPECT_FALSE(zvk::discord::is_valid_application_id(""));
  EXPECT_FALSE(zvk::discord::is_valid_application_id("123456789012345678"));
  EXPECT_FALSE(zvk::discord::is_valid_application_id("12345678901234567890"));
  EXPECT_FALSE(zvk::discord::is_valid_application_id("42"));
  EXPECT_FALSE(zvk::discord::is_valid_application_id("12345678901234567a9"));
  EXPECT_FALSE(zvk::discord::is_valid_application_id(" 1234567890123456789"));
}

TEST(IpcSockets, TenNumbersPerFolderInTheClientsOrder) {
  std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", "/run/user/1000/"}, {"TMPDIR", "/var/tmp"}, {"TEMP", "/tmp"}};
  auto candidates = zvk::discord::discord_ipc_candidates([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  const std::vector<std::string> folders = {"/run/user/1000", "/run/user/1000/app/com.discordapp.Discord",
                                            "/run/user/1000/snap.discord", "/var/tmp", "/tmp"};
  ASSERT_EQ(candidates.size(), folders.size() * 10);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (int n = 0; n < 10; ++n) {
      EXPECT_EQ(candidates[f * 10 + n], folders[f] + "/discord-ipc-" + std::to_string(n));
    }
  }
  auto bare = zvk::discord::discord_ipc_candidates([](const char*) -> const char* { return nullptr; });
  ASSERT_EQ(bare.size(), 10u);
  EXPECT_EQ(bare.front(), "/tmp/discord-ipc-0");
}

}  // namespace
