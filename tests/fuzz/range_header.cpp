// fuzz-sources: src/downloads/range_header.cpp
// The Range header rules against arbitrary header bytes and file sizes: every
// answer must stay inside the file, and an open range must run to its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "downloads/range_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  // Mostly small files, sometimes any size.
  if ((file_size & 1) == 0) file_size = (file_size >> 1) % 40000000;
  std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);

  auto check = [&](zvk::RangeDecision d) {
    using Kind = zvk::RangeDecision::Kind;
    switch (d.kind) {
      case Kind::Whole:
        if (d.start != 0 || d.length != file_size) std::abort();
        if (file_size && d.end != file_size - 1) std::abort();
        break;
      case Kind::Partial:
        if (file_size == 0 || d.start > d.end || d.end >= file_size) std::abort();
        if (d.length != d.end - d.start + 1) std::abort();
        if (header.ends_with('-') && d.end != file_size - 1) std::abort();
        break;
      case Kind::Unsatisfiable:
        if (d.length != 0) std::abort();
        break;
    }
  };
  check(zvk::decide_range(header, file_size));
  check(zvk::decide_range(std::nullopt, file_size));
  (void)zvk::parse_range_number(header);
  return 0;
}
