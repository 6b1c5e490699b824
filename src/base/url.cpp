/*
 * Recognises, cleans, resolves and escapes URL text. Parsing goes through a libcurl handle that
 * each call creates and frees itself, so no state passes between calls, while scheme detection and
 * escaping look at the bytes alone.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <cctype>

#include "base/text.h"

namespace zvk::base {

// Takes whatever stands before the first colon, so "host.name:80" gives "host.name": the text has
// the shape of a scheme, which need not exist.
std::optional<std::string> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += lower_ascii(c);
  }
  return scheme;
}

std::optional<std::string> parse_absolute_url(const std::string& text, bool any_scheme) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  unsigned flags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (any_scheme) flags |= CURLU_NON_SUPPORT_SCHEME;
  std::optional<std::string> out;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    // Null at first, because both are freed below even when a get failed or was not reached.
    char* host = nullptr;
    char* full = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
        curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
    }
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(url);
  return out;
}

std::string strip_url_text(std::string_view text) {
  // Without the cast, bytes from 0x80 up could be negative and count as controls.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* url = curl_url();
  if (!url) return make_error("relative URL without a base");
  std::optional<std::string> out;
  CURLUcode code = curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) {
    // On a handle that already holds a URL, libcurl resolves a relative reference against it; an
    // absolute one replaces it.
    code = curl_url_set(url, CURLUPART_URL, reference.c_str(),
                        CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  }
  if (code == CURLUE_OK) {
    char* full = nullptr;
    code = curl_url_get(url, CURLUPART_URL, &full, 0);
    if (code == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(url);
  // Later steps are skipped after a failure, so `code` is still that of the step that failed.
  if (!out) return make_error(curl_url_strerror(code));
  return *out;
}

// A picked byte 0xE9 is written as "%E9". A "%" already in the text is escaped again only if
// `escape` picks it.
void append_percent_encoded(std::string& out, std::string_view text, bool (*escape)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (escape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

}  // namespace zvk::base
