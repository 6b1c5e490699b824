// The now-playing record's reader: both forms, the exact error texts, and the
// same answer from text and from a parsed value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "now_playing/discord/presence_reader.h"

namespace {

using zvk::Json;
using zvk::discord::Presence;
using zvk::discord::read_presence;
using zvk::discord::read_presence_text;

// One record text and the exact outcome it must have, used by the big table and by the test of
// repeated keys.
struct Case {
  const char* text;
  const char* error;  // null when the text is a valid record
};

// The rows pin the limits from both sides: displayType takes 255 and refuses 256, and endMs takes
// 9223372036854775807 and refuses one more. A whole number out of range is an "invalid value",
// while a number with a fraction part, even 1.0, is an "invalid type". Null passes for the
// optional fields but not for title or artist, and when both of those are missing, title is named
// first. The array form has no optional places: all nine values must be there, with null for an
// absent one.
const Case kCases[] = {
    // Object form.
    {R"({"title":"t","artist":"a"})", nullptr},
    {R"({"artist":"a","title":"t","extra":{"deep":[1,2,{"x":null}]},"name":null})", nullptr},
    {R"({"title":"t","artist":"a","displayType":255,"startMs":-9223372036854775808,"endMs":9223372036854775807})",
     nullptr},
    {R"({"title":"t","artist":"a","name":null,"displayType":null,"cover":null,"smallImage":null,"smallText":null,"startMs":null,"endMs":null})",
     nullptr},
    {R"({"artist":"a"})", "missing field `title`"},
    {R"({"title":"t"})", "missing field `artist`"},
    {R"({})", "missing field `title`"},
    {R"({"title":null,"artist":"a"})", "invalid type: null, expected a string"},
    {R"({"title":"t","artist":5})", "invalid type: integer `5`, expected a string"},
    {R"({"title":"t","artist":"a","name":true})", "invalid type: boolean `true`, expected a string"},
    {R"({"title":"t","artist":"a","cover":["x"]})", "invalid type: sequence, expected a string"},
    {R"({"title":"t","artist":"a","smallText":{}})", "invalid type: map, expected a string"},
    {R"({"title":"t","artist":"a","displayType":256})", "invalid value: integer `256`, expected u8"},
    {R"({"title":"t","artist":"a","displayType":-1})", "invalid value: integer `-1`, expected u8"},
    {R"({"title":"t","artist":"a","displayType":1.5})", "invalid type: floating point `1.5`, expected u8"},
    {R"({"title":"t","artist":"a","startMs":1.0})", "invalid type: floating point `1.0`, expected i64"},
    {R"({"title":"t","artist":"a","endMs":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"title":"t","artist":"a","endMs":"5"})", "invalid type: string \"5\", expected i64"},
    // Array form: nine values in field order.
    {R"(["t","a",null,null,null,null,null,null,null])", nullptr},
    {R"(["t","a","n",2,"https://c","s","st",1,2])", nullptr},
    {R"(["t","a",null,null,null,null,null,null])", "invalid length 8, expected struct Presence with 9 elements"},
    {R"([])", "invalid length 0, expected struct Presence with 9 elements"},
    {R"(["t","a",null,null,null,null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
    {R"(["t","a",null,null,null,null,null,null,null,{"a":[1]},[]])",
     "invalid length 11, expected fewer elements in array"},
    {R"([null,"a",null,null,null,null,null,null,null])", "invalid type: null, expected a string"},
    {R"(["t",{},null,null,null,null,null,null,null])", "invalid type: map, expected a string"},
    {R"(["t","a",null,300,null,null,null,null,null])", "invalid value: integer `300`, expected u8"},
    // An element error comes before the length error.
    {R"(["t",1])", "invalid type: integer `1`, expected a string"},
    // Anything else.
    {R"("text")", "invalid type: string \"text\", expected struct Presence"},
    {R"(12)", "invalid type: integer `12`, expected struct Presence"},
    {R"(true)", "invalid type: boolean `true`, expected struct Presence"},
    {R"(null)", "invalid type: null, expected struct Presence"},
};

// Each row goes through both readers, which must agree on the outcome and on the wording. The rows
// are all well-formed JSON, because each is also parsed into a value; broken texts have their own
// test below.
TEST(PresenceReader, TableOfFormsAndErrors) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto from_text = read_presence_text(c.text);
    auto from_value = read_presence(Json::parse(c.text));
    if (c.error) {
      // ASSERT guards the reads of the error or value that follow. It also ends the whole test, so
      // rows after a failing one are not run; the trace names the row that stopped it.
      ASSERT_FALSE(from_text.ok());
      EXPECT_EQ(from_text.error_text(), c.error);
      ASSERT_FALSE(from_value.ok());
      EXPECT_EQ(from_value.error_text(), c.error);
    } else {
      ASSERT_TRUE(from_text.ok()) << from_text.error_text();
      ASSERT_TRUE(from_value.ok()) << from_value.error_text();
      // Shows only that the two readers agree. That the values land in the right fields is checked
      // by the next test.
      EXPECT_EQ(from_text.value(), from_value.value());
    }
  }
}

TEST(PresenceReader, FieldsLandInTheirPlaces) {
  // The nine values all differ, so two swapped fields can't go unnoticed. The array order is also
  // the member order of Presence: title, artist, name, displayType, cover, smallImage, smallText,
  // startMs, endMs.
  auto p = read_presence_text(R"(["T","A","N",2,"https://c","S","ST",-3,9223372036854775807])");
  ASSERT_TRUE(p.ok());
  Presence want{"T", "A", "N", 2, "https://c", "S", "ST", -3, INT64_MAX};
  EXPECT_EQ(p.value(), want);
  // The same record with its keys in reverse order and an unknown one added. It must equal the
  // array's result, so keys are matched by name and the unknown one is passed over.
  auto o = read_presence_text(R"({"endMs":9223372036854775807,"startMs":-3,"smallText":"ST","smallImage":"S",
      "cover":"https://c","displayType":2,"name":"N","artist":"A","title":"T","unknown":1})");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.value(), want);
}

// Only the text reader is called, since the repeat is looked for in the text. In the second row
// the first "name" is null and the second still counts as a duplicate: what matters is that the
// key was seen, not that it had a value.
TEST(PresenceReader, AKeyGivenTwiceIsRefusedInTheText) {
  const Case cases[] = {
      {R"({"title":"a","artist":"b","title":"c"})", "duplicate field `title`"},
      {R"({"title":"a","name":null,"artist":"b","name":"x"})", "duplicate field `name`"},
      // Unknown keys may repeat; duplicates inside them are not ours to judge.
      {R"({"title":"a","artist":"b","x":1,"x":{"title":1,"title":2}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = read_presence_text(c.text);
    if (c.error) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error_text(), c.error);
    } else {
      EXPECT_TRUE(p.ok()) << p.error_text();
    }
  }
}

TEST(PresenceReader, TextThatIsNotOneJsonValueIsRefused) {
  // The third text is a complete record with a stray x behind it, so reading must not stop at the
  // closing brace. The fifth starts with a byte order mark, and the last uses single quotes, which
  // JSON does not allow. Only the refusal is checked here, not its wording.
  for (const char* text : {"", "{", R"({"title":"t","artist":"a"} x)", "[1,2", "\xEF\xBB\xBF{}", "{'a':1}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_presence_text(text).ok());
  }
}

}  // namespace
