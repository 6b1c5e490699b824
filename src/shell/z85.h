#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zvk {

// Z85: each 4-byte group, read big-endian, becomes 5 characters, most
// significant first. The input length must be a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// The per-run key the page's bridge script must present on every command:
// 16 bytes from the system's random source, 20 characters of Z85.
std::string new_invoke_key();

// 128 random bits as 32 lowercase hex digits, safe inside a URL path.
std::string new_media_token();

// Compares without leaking where the first difference is.
bool invoke_key_matches(const std::string& expected, const std::string& given);

}  // namespace zvk
