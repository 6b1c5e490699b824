/*
 * Makes random keys and tokens as Z85 or hex text, drawing 16 fresh bytes for each, and checks a
 * given key against the expected one.
 */
#include "shell/z85.h"

#include "base/random.h"

namespace zvk {

namespace {
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                          (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char group[5];
    // Remainders come out lowest digit first, so the group fills from its end: bytes 0, 0, 0, 86
    // give "00011". Five digits suffice because 85^5 exceeds 2^32.
    for (int j = 4; j >= 0; --j) {
      group[j] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

namespace {
std::array<std::uint8_t, 16> random_16() {
  std::array<std::uint8_t, 16> bytes{};
  base::fill_random(bytes);
  return bytes;
}
}  // namespace

// Dereferencing is valid because 16 is a multiple of 4, so the encoder returns a value.
std::string new_invoke_key() { return *z85_encode(random_16()); }

std::string new_media_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : random_16()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool invoke_key_matches(const std::string& expected, const std::string& given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  // OR keeps every earlier mismatch, and the loop runs to the end regardless.
  for (size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace zvk
