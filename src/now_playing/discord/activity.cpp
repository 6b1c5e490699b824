/*
 * Turns a presence into the JSON request that the Discord task sends. Control runs from
 * set_activity_request into build_activity, which decides field by field what to write and passes
 * visible texts through clip_activity_text and the cover through is_acceptable_image. Trimming,
 * clipping and the cover check all step through text with next_scalar, so a cut never lands inside
 * a well-formed character. No state is kept between calls.
 */
#include "now_playing/discord/activity.h"

#include <random>

namespace zvk::discord {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One scalar value and its length in bytes. Bytes that are not well-formed
// UTF-8 count as one character each, so nothing is lost or read past the end.
std::pair<char32_t, std::size_t> next_scalar(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead byte: for E2 80 A6 the length is 3, the
  // mask 0x0F, and the result U+2026.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest value each length may encode, indexed by length. C0 80 decodes to 0, below 0x80, so
  // it is refused and each byte counts as its own character.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
  return {c, len};
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = next_scalar(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  // Scans forward because next_scalar can't decode backwards; content_end moves just past
  // non-white characters, so inner spaces stay and trailing ones fall off.
  std::size_t end = begin;
  std::size_t content_end = begin;
  while (end < s.size()) {
    auto [c, len] = next_scalar(s, end);
    end += len;
    if (!is_white_space(c)) content_end = end;
  }
  return s.substr(begin, content_end - begin);
}

}  // namespace

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string clip_activity_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  std::size_t i = 0;
  std::size_t count = 0;
  // Counts characters, not bytes: 120 Cyrillic letters take 240 bytes and pass whole, while a
  // 121st is replaced by the ellipsis.
  while (i < trimmed.size() && count < 120) {
    i += next_scalar(trimmed, i).second;
    ++count;
  }
  std::string out(trimmed.substr(0, i));
  if (i < trimmed.size()) {
    out += "\u2026";
    ++count;
  }
  if (count < 2) out += "\u200B";
  return out;
}

bool is_acceptable_image(const std::optional<std::string>& cover) {
  if (!cover || cover->size() < 8 || cover->size() > 256) return false;
  if (cover->compare(0, 8, "https://") != 0) return false;
  for (std::size_t i = 0; i < cover->size();) {
    auto [c, len] = next_scalar(*cover, i);
    if (is_white_space(c)) return false;
    i += len;
  }
  return true;
}

Json build_activity(const std::optional<Presence>& presence) {
  // The null activity is what clears the presence shown before.
  if (!presence) return nullptr;
  const Presence& p = *presence;
  Json activity = Json::object();
  activity["type"] = 2;
  if (p.name && !is_blank(*p.name)) activity["name"] = clip_activity_text(*p.name);
  // Values of 3 and above are left out, not clamped.
  if (p.display_type && *p.display_type < 3) activity["status_display_type"] = *p.display_type;
  activity["details"] = clip_activity_text(is_blank(p.title) ? kDefaultDetails : std::string_view(p.title));
  if (!is_blank(p.artist)) activity["state"] = clip_activity_text(p.artist);

  Json assets = Json::object();
  // An unusable cover falls back to the placeholder, so large_image is present in every activity.
  assets["large_image"] = is_acceptable_image(p.cover) ? *p.cover : std::string(kCoverPlaceholder);
  if (p.small_image && !p.small_image->empty()) {
    assets["small_image"] = *p.small_image;
    if (p.small_text && !p.small_text->empty()) assets["small_text"] = clip_activity_text(*p.small_text);
  }
  activity["assets"] = std::move(assets);

  if (p.start_ms) {
    Json timestamps = Json::object();
    timestamps["start"] = *p.start_ms;
    // An end equal to or before the start is dropped, and the start alone is sent.
    if (p.end_ms && *p.end_ms > *p.start_ms) timestamps["end"] = *p.end_ms;
    activity["timestamps"] = std::move(timestamps);
  }
  return activity;
}

Json set_activity_request(const std::optional<Presence>& presence, std::uint32_t pid, std::string nonce) {
  Json args = Json::object();
  args["pid"] = pid;
  args["activity"] = build_activity(presence);
  Json request = Json::object();
  request["cmd"] = "SET_ACTIVITY";
  request["args"] = std::move(args);
  request["nonce"] = std::move(nonce);
  return request;
}

}  // namespace zvk::discord
