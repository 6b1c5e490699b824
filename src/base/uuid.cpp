/*
 * Fills 16 bytes at random, then stamps the version and variant over them.
 */
#include "base/uuid.h"

#include <cstdint>
#include <cstdio>

#include "base/random.h"

namespace zvk::base {

std::string new_uuid_v4() {
  std::uint8_t b[16];
  fill_random(b);
  // The high half becomes 4, the version digit.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top bits become 10, so this digit prints as 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace zvk::base
