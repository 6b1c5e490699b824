/*
 * Turns a now-playing record into a Presence from either a parsed Json value or raw JSON text.
 * Both paths hand each value to read_field by its index in kFieldNames, and use the same
 * required-field check and length texts, so they agree on types and ranges. The text path runs
 * PresenceSax, whose callbacks track nesting depth and hold the index of the last key until its
 * value arrives. The first error stops the reading and becomes the result.
 */
#include "now_playing/discord/presence_reader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "shell/invoke.h"

namespace zvk::discord {

namespace {

constexpr std::size_t kFieldCount = 9;
// A name's position here is its slot in the seen arrays, its place in the array form and its case
// number in read_field, so all of them must change together.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "title", "artist", "name", "displayType", "cover", "smallImage", "smallText", "startMs", "endMs"};

// Exact, case-sensitive match; nullopt marks an unknown key, which both readers skip without an
// error.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

// For a value of the right kind but out of range: displayType 300 ends in "expected u8", while a
// wrong type goes through invalid_type_text.
std::string invalid_value_text(const Json& value, std::string_view expected) {
  std::string out = "invalid value: " + json_unexpected(value) + ", expected ";
  out.append(expected);
  return out;
}

// Reads one field's value into the record; answers the error text, or none.
std::optional<std::string> read_field(Presence& out, std::size_t index, const Json& v) {
  // Required text: null is refused here, unlike in the optional readers below, where it clears the
  // target.
  auto text = [&](std::string& target) -> std::optional<std::string> {
    if (!v.is_string()) return invalid_type_text(v, "a string");
    target = v.get<std::string>();
    return std::nullopt;
  };
  auto optional_text = [&](std::optional<std::string>& target) -> std::optional<std::string> {
    if (v.is_null()) {
      target.reset();
      return std::nullopt;
    }
    if (!v.is_string()) return invalid_type_text(v, "a string");
    target = v.get<std::string>();
    return std::nullopt;
  };
  auto optional_i64 = [&](std::optional<std::int64_t>& target) -> std::optional<std::string> {
    if (v.is_null()) {
      target.reset();
      return std::nullopt;
    }
    // Tested before is_number_integer, which is also true for unsigned values; without the range
    // check 9223372036854775808 would wrap to a negative time.
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid_value_text(v, "i64");
      }
      target = static_cast<std::int64_t>(n);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      target = v.get<std::int64_t>();
      return std::nullopt;
    }
    // Floats end here too, so 5.0 is a type error and is not rounded.
    return invalid_type_text(v, "i64");
  };

  switch (index) {
    case 0:
      return text(out.title);
    case 1:
      return text(out.artist);
    case 2:
      return optional_text(out.name);
    case 3: {
      if (v.is_null()) {
        out.display_type.reset();
        return std::nullopt;
      }
      if (v.is_number_unsigned() || v.is_number_integer()) {
        // 0 to 255 pass; -1 and 256 are both invalid values, not invalid types.
        bool negative = v.is_number_integer() && v.get<std::int64_t>() < 0;
        if (negative || v.get<std::uint64_t>() > 255) return invalid_value_text(v, "u8");
        out.display_type = static_cast<std::uint8_t>(v.get<std::uint64_t>());
        return std::nullopt;
      }
      return invalid_type_text(v, "u8");
    }
    case 4:
      return optional_text(out.cover);
    case 5:
      return optional_text(out.small_image);
    case 6:
      return optional_text(out.small_text);
    case 7:
      return optional_i64(out.start_ms);
    // Stands for index 8, endMs: the callers pass no index of kFieldCount or above.
    default:
      return optional_i64(out.end_ms);
  }
}

std::string duplicate_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string missing_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string too_short_text(std::size_t count) {
  return "invalid length " + std::to_string(count) + ", expected struct Presence with 9 elements";
}
std::string too_long_text(std::size_t count) {
  return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
}

// Checks the two required fields once every key was read; title first.
std::optional<std::string> check_required(const std::array<bool, kFieldCount>& seen) {
  if (!seen[0]) return missing_text(kFieldNames[0]);
  if (!seen[1]) return missing_text(kFieldNames[1]);
  return std::nullopt;
}

// Event-driven reader over the JSON parser's SAX interface. Nested values of
// ignored keys and of extra array elements are skipped by depth alone.
class PresenceSax : public JsonSaxTypes {
 public:
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return scalar(Json(v)); }
  bool string(string_t& v) { return scalar(Json(v)); }
  // The SAX interface asks for this callback, though JSON text has no binary values.
  bool binary(binary_t&) { return fail("invalid type: bytes, expected struct Presence"); }

  // An empty container stands in for the one being opened, which is enough for read_field to name
  // its type in an error.
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    // Deeper keys belong to a value being skipped and must not disturb seen_ or pending_.
    if (depth_ != 1) return true;
    auto index = field_index(key);
    if (index) {
      if (seen_[*index]) return fail(duplicate_text(key));
      seen_[*index] = true;
    }
    // Set for unknown keys too: the nullopt replaces the previous key's index, so member() skips
    // the value instead of storing it in the wrong field.
    pending_ = index;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Keeps an earlier error, so the text reported is that of the first failure.
    if (!error_) error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  Presence& presence() { return presence_; }

 private:
  enum class Root { None, Object, Array };

  bool fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  // A value (scalar or the start of a container) directly inside the root.
  bool member(const Json& value) {
    if (root_ == Root::Object) {
      if (!pending_) return true;
      auto error = read_field(presence_, *pending_, value);
      return error ? fail(*error) : true;
    }
    // Counts past nine as well, so an array of 11 reports "invalid length 11" when it closes.
    std::size_t index = count_++;
    if (index >= kFieldCount) return true;
    auto error = read_field(presence_, index, value);
    return error ? fail(*error) : true;
  }

  bool scalar(const Json& value) {
    if (depth_ == 0) return fail(invalid_type_text(value, kPresenceExpecting));
    if (depth_ == 1) return member(value);
    return true;
  }

  bool open(const Json& empty) {
    if (depth_ == 0) {
      root_ = empty.is_object() ? Root::Object : Root::Array;
      depth_ = 1;
      return true;
    }
    // Offered as a member before the depth grows. A known field refuses any container here; under
    // an unknown key it passes, and in {"x":{"title":1}} the inner title is then ignored at depth
    // 2.
    if (depth_ == 1 && !member(empty)) return false;
    ++depth_;
    return true;
  }

  bool close() {
    // Only the close that brings the depth back to 0 ends the root and runs the final checks.
    if (--depth_ != 0) return true;
    if (root_ == Root::Object) {
      auto error = check_required(seen_);
      return error ? fail(*error) : true;
    }
    if (count_ < kFieldCount) return fail(too_short_text(count_));
    if (count_ > kFieldCount) return fail(too_long_text(count_));
    return true;
  }

  Presence presence_;
  Root root_ = Root::None;
  std::size_t depth_ = 0;
  std::size_t count_ = 0;
  // Index of the key whose value comes next; used for an object root only.
  std::optional<std::size_t> pending_;
  std::array<bool, kFieldCount> seen_{};
  std::optional<std::string> error_;
};

}  // namespace

Result<Presence> read_presence(const Json& value) {
  Presence out;
  if (value.is_object()) {
    std::array<bool, kFieldCount> seen{};
    for (const auto& [key, member] : value.items()) {
      auto index = field_index(key);
      if (!index) continue;
      seen[*index] = true;
      if (auto error = read_field(out, *index, member)) return make_error(*error);
    }
    if (auto error = check_required(seen)) return make_error(*error);
    return out;
  }
  if (value.is_array()) {
    std::size_t count = value.size();
    // Elements are checked before the length, as in the text path: [5] reports the bad title, not
    // a length of 1.
    for (std::size_t i = 0; i < count && i < kFieldCount; ++i) {
      if (auto error = read_field(out, i, value[i])) return make_error(*error);
    }
    if (count < kFieldCount) return make_error(too_short_text(count));
    if (count > kFieldCount) return make_error(too_long_text(count));
    return out;
  }
  return make_error(invalid_type_text(value, kPresenceExpecting));
}

Result<Presence> read_presence_text(std::string_view text) {
  PresenceSax sax;
  // The last argument is strict mode: anything but whitespace after the value is a parse error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  // Looked at before ok, since it holds the specific reason; the generic text below covers a
  // failure that left none.
  if (sax.error()) return make_error(*sax.error());
  if (!ok) return make_error("invalid JSON text");
  return std::move(sax.presence());
}

}  // namespace zvk::discord
