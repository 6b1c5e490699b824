// fuzz-sources: src/downloads/store.cpp src/base/file.cpp
// fuzz-dict: json.dict
// The reader of downloads.json: anything it accepts must write back to text
// that it reads again to the same store.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloads/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = zvk::downloads::read_store(text);
  if (!store) return 0;
  auto written = zvk::downloads::write_store(*store);
  if (!written) std::abort();
  auto again = zvk::downloads::read_store(*written);
  if (!again || !(*again == *store)) std::abort();
  auto rewritten = zvk::downloads::write_store(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
