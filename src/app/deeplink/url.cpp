// The page path of a zvk link: the URL parser for schemes without special
// rules, and the whitelist. No desktop code here: the fuzzer builds it alone.
#include "app/deeplink/url.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/url.h"

namespace zvk::deeplink {

namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool single_dot(std::string_view s) { return s == "." || base::iequals_ascii(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || base::iequals_ascii(s, ".%2e") || base::iequals_ascii(s, "%2e.") ||
         base::iequals_ascii(s, "%2e%2e");
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The opaque-host parser of schemes without special rules. An IPv6 literal is
// kept as written when it has the literal's characters only.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 3 || input.back() != ']') return std::nullopt;
    for (unsigned char c : input.substr(1, input.size() - 2)) {
      if (!(is_hex(c) || c == ':' || c == '.')) return std::nullopt;
    }
    return std::string(input);
  }
  for (unsigned char c : input) {
    if (forbidden_host_code_point(c)) return std::nullopt;
  }
  std::string out;
  base::append_percent_encoded(out, input, in_c0_control_set);
  return out;
}

// Path segments of a hierarchical path, split at "/", with "." and ".."
// segments resolved as the parser does.
void push_segment(std::vector<std::string>& segments, std::string& buffer, bool at_slash) {
  if (double_dot(buffer)) {
    if (!segments.empty()) segments.pop_back();
    if (!at_slash) segments.emplace_back();
  } else if (single_dot(buffer)) {
    if (!at_slash) segments.emplace_back();
  } else {
    segments.push_back(buffer);
  }
  buffer.clear();
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  // The parser reads Unicode text: bytes that are not UTF-8 are no URL, and
  // such a link never goes further (into an event's JSON, say).
  if (!base::is_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = raw[i];
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t p = 0;
  const std::size_t n = input.size();
  if (p >= n || !is_alpha(static_cast<unsigned char>(input[p]))) return std::nullopt;
  while (p < n && input[p] != ':') {
    unsigned char c = static_cast<unsigned char>(input[p]);
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme += base::lower_ascii(static_cast<char>(c));
    ++p;
  }
  if (p >= n) return std::nullopt;
  ++p;  // ':'

  // These rules hold for schemes without special handling; the program only
  // ever takes its own.
  static constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};
  for (auto special : kSpecial) {
    if (url.scheme == special) return std::nullopt;
  }

  auto rest = std::string_view(input).substr(p);
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);  // the fragment is not used
  std::size_t question = rest.find('?');
  std::string_view before_query = rest.substr(0, question);
  if (question != std::string_view::npos) {
    std::string query;
    base::append_percent_encoded(query, rest.substr(question + 1), in_query_set);
    url.query = std::move(query);
  }

  if (!before_query.starts_with("/")) {
    // An opaque path, as in "zvk:home".
    base::append_percent_encoded(url.path, before_query, in_c0_control_set);
    return url;
  }

  std::string_view path_part = before_query;
  if (before_query.starts_with("//")) {
    auto authority = before_query.substr(2);
    std::size_t slash = authority.find('/');
    path_part = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);  // credentials are not used
    std::string_view host = authority;
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    if (colon != std::string_view::npos) {
      if (colon == 0) return std::nullopt;  // a port without a host
      host = authority.substr(0, colon);
      auto port = authority.substr(colon + 1);
      std::uint32_t value = 0;
      for (unsigned char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
    }
    auto parsed = parse_opaque_host(host);
    if (!parsed) return std::nullopt;
    url.host = std::move(*parsed);
    if (path_part.empty()) return url;
  }

  // path_part starts with "/": split into segments after it.
  std::vector<std::string> segments;
  std::string buffer;
  for (std::size_t i = 1; i < path_part.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path_part[i]);
    if (c == '/') {
      push_segment(segments, buffer, true);
    } else {
      base::append_percent_encoded(buffer, path_part.substr(i, 1), in_path_set);
    }
  }
  push_segment(segments, buffer, false);
  for (const auto& segment : segments) {
    url.path += '/';
    url.path += segment;
  }
  return url;
}

std::optional<std::string> page_path(const Url& url) {
  if (url.scheme != "zvk") return std::nullopt;
  std::string out = "/";
  if (url.host && !url.host->empty()) out += *url.host;
  std::string_view path = url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out += path;
  if (url.query) {
    out += '?';
    out += *url.query;
  }
  return out;
}

PathCheck check_page_path(std::string_view path) {
  if (path.size() > kMaxPagePathBytes) return PathCheck::TooLong;
  if (path.find("..") != std::string_view::npos) return PathCheck::DotDot;
  if (path.find("//") != std::string_view::npos) return PathCheck::DoubleSlash;
  static constexpr std::string_view kExtra = "/-_.%?=&~:+";
  for (unsigned char c : path) {
    if (!(is_alpha(c) || is_digit(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos)) {
      return PathCheck::BadCharacter;
    }
  }
  std::string_view first = path;
  while (first.starts_with("/")) first.remove_prefix(1);
  first = first.substr(0, first.find_first_of("/?"));
  for (auto name : kPageNames) {
    if (first == name) return PathCheck::Ok;
  }
  return PathCheck::UnknownPage;
}

std::optional<std::string> accepted_page_path(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return std::nullopt;
  auto path = page_path(*url);
  if (!path || check_page_path(*path) != PathCheck::Ok) return std::nullopt;
  return path;
}

}  // namespace zvk::deeplink
