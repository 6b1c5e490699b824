#include <gtest/gtest.h>

#include <regex>

#include "base/uuid.h"
#include "now_playing/discord/activity.h"

namespace {

using zvk::Json;
using zvk::discord::Presence;

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ClipActivityText, TrimsCutsAndPads) {
  const std::string ellipsis = "\u2026";
  const std::string zwsp = "\u200B";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Song", "Song"},
      {"  Song \t\n", "Song"},
      {"\u00A0\u3000Песня\u2028", "Песня"},  // Unicode white space, not only ASCII
      {"A", "A" + zwsp},
      {"  A  ", "A" + zwsp},
      {"", zwsp},
      {"   ", zwsp},
      {"Ab", "Ab"},
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string(121, 'x'), std::string(120, 'x') + ellipsis},
      {std::string(200, 'x'), std::string(120, 'x') + ellipsis},
      // Characters, not bytes: Cyrillic letters take two bytes each.
      {repeat("ж", 120), repeat("ж", 120)},
      {repeat("ж", 121), repeat("ж", 120) + ellipsis},
      // Outside the basic plane: one character each, not two.
      {repeat("\U0001F3B5", 121), repeat("\U0001F3B5", 120) + ellipsis},
      {"\U0001F3B5", "\U0001F3B5" + zwsp},
      // Inner white space stays; the cut comes after trimming.
      {"  " + std::string(60, 'a') + "  " + std::string(60, 'b') + "  ",
       std::string(60, 'a') + "  " + std::string(58, 'b') + ellipsis},
      {"\u200B", "\u200B" + zwsp},  // U+200B is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(zvk::discord::clip_activity_text(c.in), c.out) << c.in;
}

Presence base() {
  Presence p;
  p.title = "Song";
  p.artist = "Artist";
  return p;
}

TEST(BuildActivity, MinimalPresence) {
  Json activity = zvk::discord::build_activity(base());
  EXPECT_EQ(activity.dump(),
            R"({"assets":{"large_image":"cover_placeholder"},"details":"Song","state":"Artist","type":2})");
}

TEST(BuildActivity, FieldRules) {
  struct Case {
    const char* what;
    std::function<void(Presence&)> change;
    const char* pointer;           // JSON pointer into the activity
    std::optional<Json> expected;  // none: the key is absent
  };
  const std::string zwsp = "\u200B";
  const Case cases[] = {
      {"blank title", [](Presence& p) { p.title = "   "; }, "/details", Json("Без названия")},
      {"empty artist", [](Presence& p) { p.artist = ""; }, "/state", std::nullopt},
      {"blank artist", [](Presence& p) { p.artist = " \t"; }, "/state", std::nullopt},
      {"long title", [](Presence& p) { p.title = std::string(200, 't'); }, "/details",
       Json(std::string(120, 't') + "\u2026")},
      {"one-letter title", [](Presence& p) { p.title = "X"; }, "/details", Json("X" + zwsp)},
      {"blank name", [](Presence& p) { p.name = "   "; }, "/name", std::nullopt},
      {"one-letter name", [](Presence& p) { p.name = " Z "; }, "/name", Json("Z" + zwsp)},
      {"name", [](Presence& p) { p.name = "ZVK"; }, "/name", Json("ZVK")},
      {"display type 0", [](Presence& p) { p.display_type = 0; }, "/status_display_type", Json(0)},
      {"display type 2", [](Presence& p) { p.display_type = 2; }, "/status_display_type", Json(2)},
      {"display type 3", [](Presence& p) { p.display_type = 3; }, "/status_display_type", std::nullopt},
      {"display type 255", [](Presence& p) { p.display_type = 255; }, "/status_display_type", std::nullopt},
      {"cover https", [](Presence& p) { p.cover = "https://img.example/a.jpg"; }, "/assets/large_image",
       Json("https://img.example/a.jpg")},
      {"cover exactly the scheme", [](Presence& p) { p.cover = "https://"; }, "/assets/large_image", Json("https://")},
      {"cover of 256 bytes", [](Presence& p) { p.cover = "https://" + std::string(248, 'a'); }, "/assets/large_image",
       Json("https://" + std::string(248, 'a'))},
      {"cover of 257 bytes", [](Presence& p) { p.cover = "https://" + std::string(249, 'a'); }, "/assets/large_image",
       Json("cover_placeholder")},
      {"cover with a space", [](Presence& p) { p.cover = "https://img.example/a b.jpg"; }, "/assets/large_image",
       Json("cover_placeholder")},
      {"cover with a line feed", [](Presence& p) { p.cover = "https://img.example/a\n"; }, "/assets/large_image",
       Json("cover_placeholder")},
      {"cover with a no-break space", [](Presence& p) { p.cover = "https://img.example/\u00A0"; },
       "/assets/large_image", Json("cover_placeholder")},
      {"cover over http", [](Presence& p) { p.cover = "http://img.example/a.jpg"; }, "/assets/large_image",
       Json("cover_placeholder")},
      {"cover in capitals", [](Presence& p) { p.cover = "HTTPS://img.example/a.jpg"; }, "/assets/large_image",
       Json("cover_placeholder")},
      {"empty small image",
       [](Presence& p) {
         p.small_image = "";
         p.small_text = "x";
       },
       "/assets/small_image", std::nullopt},
      {"empty small image, no text",
       [](Presence& p) {
         p.small_image = "";
         p.small_text = "x";
       },
       "/assets/small_text", std::nullopt},
      {"small image as given", [](Presence& p) { p.small_image = "  logo "; }, "/assets/small_image", Json("  logo ")},
      {"small image without text", [](Presence& p) { p.small_image = "logo"; }, "/assets/small_text", std::nullopt},
      {"small text of spaces",
       [](Presence& p) {
         p.small_image = "logo";
         p.small_text = "  ";
       },
       "/assets/small_text", Json(zwsp)},
      {"small text without image", [](Presence& p) { p.small_text = "text"; }, "/assets/small_text", std::nullopt},
      {"start only", [](Presence& p) { p.start_ms = 1000; }, "/timestamps", Json{{"start", 1000}}},
      {"end equal to start",
       [](Presence& p) {
         p.start_ms = 1000;
         p.end_ms = 1000;
       },
       "/timestamps", Json{{"start", 1000}}},
      {"end before start",
       [](Presence& p) {
         p.start_ms = 1000;
         p.end_ms = 999;
       },
       "/timestamps", Json{{"start", 1000}}},
      {"end after start",
       [](Presence& p) {
         p.start_ms = 1000;
         p.end_ms = 1001;
       },
       "/timestamps", (Json{{"end", 1001}, {"start", 1000}})},
      {"end without start", [](Presence& p) { p.end_ms = 5000; }, "/timestamps", std::nullopt},
      {"negative start", [](Presence& p) { p.start_ms = -5; }, "/timestamps/start", Json(-5)},
  };
  for (const auto& c : cases) {
    Presence p = base();
    c.change(p);
    Json activity = zvk::discord::build_activity(p);
    const Json::json_pointer ptr(c.pointer);
    if (c.expected) {
      ASSERT_TRUE(activity.contains(ptr)) << c.what;
      EXPECT_EQ(activity[ptr], *c.expected) << c.what;
    } else {
      EXPECT_FALSE(activity.contains(ptr)) << c.what;
    }
    EXPECT_EQ(activity["type"], 2) << c.what;
  }
}

TEST(SetActivityRequest, ShapeNonceAndNoPresence) {
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto a = zvk::discord::set_activity_request(base(), 4242, zvk::base::new_uuid_v4());
  auto b = zvk::discord::set_activity_request(base(), 4242, zvk::base::new_uuid_v4());
  ASSERT_TRUE(std::regex_match(a["nonce"].get<std::string>(), uuid)) << a["nonce"];
  EXPECT_NE(a["nonce"], b["nonce"]);
  b["nonce"] = a["nonce"];
  EXPECT_EQ(a, b);  // only the nonce differs
  auto none = zvk::discord::set_activity_request(std::nullopt, 4242, "n");
  EXPECT_EQ(none.dump(), R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"n"})");
}

}  // namespace
