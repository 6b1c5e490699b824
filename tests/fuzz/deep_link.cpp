// fuzz-sources: src/app/deeplink/url.cpp src/base/text.cpp src/base/url.cpp
// Link texts from the command line, a second launch or the desktop: the URL
// parser, the page path and its whitelist on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/deeplink/url.h"

namespace dl = zvk::deeplink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = dl::parse_url(text);
  if (!url) return 0;
  for (char c : url->scheme) {
    if (c >= 'A' && c <= 'Z') std::abort();  // schemes come out in lower case
  }
  auto path = dl::page_path(*url);
  if (!path) {
    if (url->scheme == "zvk") std::abort();
    return 0;
  }
  if (path->empty() || path->front() != '/') std::abort();
  // The parser percent-encodes what it does not keep: no raw control
  // character or byte above ASCII survives it.
  for (unsigned char c : *path) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (dl::check_page_path(*path) == dl::PathCheck::Ok) {
    if (path->size() > dl::kMaxPagePathBytes) std::abort();
    if (path->find("..") != std::string::npos || path->find("//") != std::string::npos) std::abort();
    if (dl::accepted_page_path(text) != path) std::abort();
  } else if (dl::accepted_page_path(text)) {
    std::abort();
  }
  return 0;
}
