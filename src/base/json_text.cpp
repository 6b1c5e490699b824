/*
 * Finds the source text of one top-level member while nlohmann's SAX parser walks a JSON object.
 * The cursor publishes its position through a shared pointer on each step, and MemberSpan reads
 * that pointer at container events to mark where the member begins and ends. ValueAndMemberSpan
 * puts the same tracking in front of a DOM builder, so one pass yields both value and text. The
 * local `reached` in each entry function must outlive its cursors and handler.
 */
#include "base/json_text.h"

#include <cstddef>
#include <iterator>

#include "base/json.h"

namespace zvk {

namespace {

// A character iterator that tells how far the parser has read: when the
// parser reports the start or the end of a container, the last character
// read is its opening or closing bracket.
struct ReadingCursor {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** reached = nullptr;

  reference operator*() const { return *at; }
  // Copies of a cursor share one `reached`, so it follows whichever copy the parser advances and
  // points just past the last character read.
  ReadingCursor& operator++() {
    *reached = ++at;
    return *this;
  }
  ReadingCursor operator++(int) {
    ReadingCursor before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ReadingCursor& other) const { return at == other.at; }
  bool operator!=(const ReadingCursor& other) const { return at != other.at; }
};

class MemberSpan : public JsonSaxTypes {
 public:
  MemberSpan(std::string_view key, const char* const* reached) : key_(key), reached_(reached) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }

  bool key(string_t& key) {
    // Keys in nested objects are ignored: in {"a":{"b":1}} with key "a", letting "b" reset wanted_
    // would lose the end of the span.
    if (depth_ == 1) wanted_ = key == key_;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::string> text() const {
    if (!begin_ || !end_) return std::nullopt;
    return std::string(begin_, end_);
  }

 private:
  bool scalar() {
    // A scalar outside any container means the root is not an object; returning false stops the
    // parse.
    if (depth_ == 0) return false;
    // A later scalar duplicate cancels an earlier span, so {"k":[1],"k":2} gives none.
    if (depth_ == 1 && wanted_) begin_ = end_ = nullptr;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
    if (++depth_ == 2 && wanted_) {
      // Step back one to include the bracket. In {"k":[1]} the array opens with reached at offset
      // 6, so begin is 5; it closes with reached at 8, giving "[1]".
      begin_ = *reached_ - 1;
      end_ = nullptr;
    }
    return true;
  }
  bool close() {
    // Tests the depth before lowering it: 2 is the member's own container, while containers inside
    // it close at 3 or more.
    if (depth_-- == 2 && wanted_) end_ = *reached_;
    return true;
  }

  std::string_view key_;
  const char* const* reached_;
  std::size_t depth_ = 0;
  bool wanted_ = false;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
};

// Builds the parsed value while MemberSpan follows the same events.
class ValueAndMemberSpan : public JsonSaxTypes {
 public:
  ValueAndMemberSpan(Json& value, std::string_view key, const char* const* reached)
      : dom_(value, false), span_(key, reached) {}

  // In each handler the span goes first, so a root it refuses never reaches the DOM builder.
  bool null() { return span_.null() && dom_.null(); }
  bool boolean(bool v) { return span_.boolean(v) && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return span_.number_integer(v) && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return span_.number_unsigned(v) && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return span_.number_float(v, s) && dom_.number_float(v, s); }
  bool string(string_t& v) { return span_.string(v) && dom_.string(v); }
  bool binary(binary_t& v) { return span_.binary(v) && dom_.binary(v); }
  bool key(string_t& k) { return span_.key(k) && dom_.key(k); }
  bool start_object(std::size_t n) { return span_.start_object(n) && dom_.start_object(n); }
  bool start_array(std::size_t n) { return span_.start_array(n) && dom_.start_array(n); }
  bool end_object() { return span_.end_object() && dom_.end_object(); }
  bool end_array() { return span_.end_array() && dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::string> text() const { return span_.text(); }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  MemberSpan span_;
};

}  // namespace

ParsedObject parse_object_with_member(std::string_view text, std::string_view key) {
  ParsedObject out;
  const char* reached = text.data();
  ReadingCursor first{text.data(), &reached};
  ReadingCursor last{text.data() + text.size(), &reached};
  ValueAndMemberSpan reader(out.value, key, &reached);
  if (!Json::sax_parse(first, last, &reader)) {
    // A failure midway can leave a partly built value, so it is replaced whole.
    out.value = Json(Json::value_t::discarded);
    return out;
  }
  out.member_text = reader.text();
  return out;
}

std::optional<std::string> json_member_text(std::string_view text, std::string_view key) {
  const char* reached = text.data();
  ReadingCursor first{text.data(), &reached};
  ReadingCursor last{text.data() + text.size(), &reached};
  MemberSpan span(key, &reached);
  // Broken text after a complete member also gives none, even though its span was already
  // recorded.
  if (!Json::sax_parse(first, last, &span)) return std::nullopt;
  return span.text();
}

}  // namespace zvk
