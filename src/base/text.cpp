/*
 * Lowers ASCII case and repairs UTF-8 by looking at bytes alone, with no locale involved. The
 * validity test runs the repair and compares, so both share one idea of what is malformed.
 */
#include "base/text.h"

namespace zvk::base {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    // The lead byte fixes the length and the range of the second byte; later bytes may be anything
    // from 80 to BF.
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      // E0 followed by 80 to 9F would be an overlong form of a two-byte sequence.
      length = 3, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      // ED followed by A0 to BF would encode a UTF-16 surrogate.
      length = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      // Past F4 8F lie values above U+10FFFF.
      length = 4, high = 0x8F;
    }
    // A stray continuation byte, or a lead that no sequence can start with.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = j < n && at(j) >= low && at(j) <= high;
    if (valid) {
      for (++j; j < i + length; ++j) {
        if (j >= n || at(j) < 0x80 || at(j) > 0xBF) {
          valid = false;
          break;
        }
      }
    }
    if (!valid) {
      // The lead and the continuation bytes that fitted form one bad sequence.
      out += kReplacement;
      // For E2 82 41, j stops at 41: one replacement stands for E2 82, and 41 is then read afresh
      // as "A".
      i = j > i + 1 ? j : i + 1;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

// The lossy form changes exactly the malformed sequences.
bool is_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

}  // namespace zvk::base
