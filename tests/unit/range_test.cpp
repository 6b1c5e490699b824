/*
 * Checks how a Range header and a file size become a reply: the whole file, one part of it, or
 * unsatisfiable. A table of named rows drives one parameterized test, and a second test covers the
 * number reader alone. Start and end are both inclusive, so length is end - start + 1 except for
 * an empty file. A number that can't be read counts as left out, not as an error, which explains
 * the stranger rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "downloads/range_header.h"

namespace {

using Kind = zvk::RangeDecision::Kind;

struct RangeCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique and made of letters, digits or underscores.
  const char* name;
  // nullopt means no header was sent and gives the whole file; an empty string is a header without
  // a range and is unsatisfiable. Rows with a zero byte need the explicit length, 9 characters
  // plus 1, because a plain literal would end at that byte.
  std::optional<std::string> header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t start;
  // The last byte's index, not one past it. An empty file and a one-byte file both have 0 here,
  // and only length tells them apart.
  std::uint64_t end;
  std::uint64_t length;
};

// 20 * 1024 * 1024 bytes.
constexpr std::uint64_t k20MiB = 20971520;

class RangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, DecidesStatusAndBytes) {
  const RangeCase& c = GetParam();
  std::optional<std::string_view> header;
  // The view points into the row's own string, which outlives the call. The check keeps a missing
  // header missing instead of turning it into an empty one.
  if (c.header) header = *c.header;
  auto got = zvk::decide_range(header, c.size);
  EXPECT_EQ(got.kind, c.kind);
  // An unsatisfiable reply has no range, so the zeros in those rows are not compared. Its length
  // still has to be 0.
  if (c.kind != Kind::Unsatisfiable) {
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.end, c.end);
  }
  EXPECT_EQ(got.length, c.length);
}

// With size 1000, "bytes=++5-9" has an unreadable start and so acts as "bytes=-9", the last nine
// bytes: 991 to 999. "bytes=0-0,5-10" is split at the first dash; the rest, "0,5-10", is no
// number, so the range runs from 0 to 999. When both sides are absent, as with an overflowing
// start and no end, nothing can be satisfied. Control bytes and bytes above ASCII drop the whole
// header and give the full file, but a tab only spoils its own side.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTable,
    ::testing::Values(
        RangeCase{"NoHeader", std::nullopt, 1000, Kind::Whole, 0, 999, 1000},
        RangeCase{"NoHeaderEmptyFile", std::nullopt, 0, Kind::Whole, 0, 0, 0},
        RangeCase{"NoHeaderOneByte", std::nullopt, 1, Kind::Whole, 0, 0, 1},
        // A large file's range is answered whole: a media source takes a shorter reply's
        // end for the file's.
        RangeCase{"OpenEndRunsToTheEnd", "bytes=0-", k20MiB, Kind::Partial, 0, 20971519, 20971520},
        RangeCase{"OpenEndFromMiddle", "bytes=10485760-", k20MiB, Kind::Partial, 10485760, 20971519, 10485760},
        RangeCase{"LargeClosedRange", "bytes=100-9999999", k20MiB, Kind::Partial, 100, 9999999, 9999900},
        RangeCase{"EightMiB", "bytes=0-8388607", k20MiB, Kind::Partial, 0, 8388607, 8388608},
        RangeCase{"Suffix", "bytes=-500", 1000, Kind::Partial, 500, 999, 500},
        RangeCase{"SuffixLargerThanFile", "bytes=-5000", 1000, Kind::Partial, 0, 999, 1000},
        RangeCase{"SuffixEqualToFile", "bytes=-1000", 1000, Kind::Partial, 0, 999, 1000},
        RangeCase{"LargeSuffix", "bytes=-10485760", k20MiB, Kind::Partial, 10485760, 20971519, 10485760},
        RangeCase{"SuffixZero", "bytes=-0", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"EndBeforeStart", "bytes=5-3", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"StartAtSize", "bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"StartPastSize", "bytes=1500-2000", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"EndPastSizeClamped", "bytes=500-100000", 1000, Kind::Partial, 500, 999, 500},
        RangeCase{"SingleByte", "bytes=0-0", 1, Kind::Partial, 0, 0, 1},
        RangeCase{"LastByte", "bytes=999-999", 1000, Kind::Partial, 999, 999, 1},
        RangeCase{"OtherUnit", "items=0-5", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"UnitIsCaseSensitive", "Bytes=0-5", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"NoDash", "bytes=10", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"DashOnly", "bytes=-", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"EmptyValue", "", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"MultipleRangesKeepFirstStart", "bytes=0-0,5-10", 1000, Kind::Partial, 0, 999, 1000},
        RangeCase{"MultipleRangesOnALargeFile", "bytes=0-0,5-10", k20MiB, Kind::Partial, 0, 20971519, 20971520},
        RangeCase{"PlusSigns", "bytes=+5-+9", 1000, Kind::Partial, 5, 9, 5},
        RangeCase{"DoublePlusIsAbsent", "bytes=++5-9", 1000, Kind::Partial, 991, 999, 9},
        RangeCase{"LonePlusIsAbsent", "bytes=+-", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"SpaceMakesSideAbsent", "bytes= 0-5", 1000, Kind::Partial, 995, 999, 5},
        RangeCase{"TabMakesSideAbsent", "bytes=\t0-5", 1000, Kind::Partial, 995, 999, 5},
        RangeCase{"OverflowIsAbsent", "bytes=18446744073709551616-", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"MaxValueStartPastSize", "bytes=18446744073709551615-", 1000, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"MaxValueEndClamped", "bytes=10-18446744073709551615", 1000, Kind::Partial, 10, 999, 990},
        RangeCase{"EmptyFileOpenRange", "bytes=0-", 0, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"EmptyFileSuffix", "bytes=-5", 0, Kind::Unsatisfiable, 0, 0, 0},
        RangeCase{"ControlByteIgnored", std::string("bytes=0-5\x01", 10), 1000, Kind::Whole, 0, 999, 1000},
        RangeCase{"DeleteByteIgnored", "bytes=0-5\x7f", 1000, Kind::Whole, 0, 999, 1000},
        RangeCase{"HighByteIgnored", "bytes=0-5\xc3\xa9", 1000, Kind::Whole, 0, 999, 1000},
        RangeCase{"NulByteIgnored", std::string("bytes=0-5\0", 10), 1000, Kind::Whole, 0, 999, 1000},
        RangeCase{"HighByteIgnoredOnEmptyFile", "\xff", 0, Kind::Whole, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(RangeNumber, AcceptsDigitsWithOneOptionalPlus) {
  EXPECT_EQ(zvk::parse_range_number("0"), 0u);
  EXPECT_EQ(zvk::parse_range_number("+42"), 42u);
  // Leading zeros are allowed and the number stays decimal.
  EXPECT_EQ(zvk::parse_range_number("007"), 7u);
  EXPECT_EQ(zvk::parse_range_number("18446744073709551615"), UINT64_MAX);
  // One past the 64-bit maximum gives no number; wrapping round would turn it into 0, a valid
  // start.
  EXPECT_EQ(zvk::parse_range_number("18446744073709551616"), std::nullopt);
  EXPECT_EQ(zvk::parse_range_number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(zvk::parse_range_number(""), std::nullopt);
  // The plus is optional but needs at least one digit after it.
  EXPECT_EQ(zvk::parse_range_number("+"), std::nullopt);
  // The whole text must be digits after that plus: a minus, a space on either side or a hex prefix
  // is refused, with no partial number such as the 0 of "0x10".
  EXPECT_EQ(zvk::parse_range_number("-1"), std::nullopt);
  EXPECT_EQ(zvk::parse_range_number(" 1"), std::nullopt);
  EXPECT_EQ(zvk::parse_range_number("1 "), std::nullopt);
  EXPECT_EQ(zvk::parse_range_number("0x10"), std::nullopt);
}

}  // namespace
