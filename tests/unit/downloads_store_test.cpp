/*
 * Tests how the downloads store is read, cleaned, written and saved to disk. Text goes through
 * read_store into Data and back through write_store, and the tables fix which inputs are refused,
 * which are normalised and which lose only a part of a track. Saving has a second path, in which
 * StoreTexts keeps texts between saves and yields a snapshot that StoreWriter queues under a
 * ticket; that path must give the same text as write_store. The file tests run in a temporary
 * folder and cover the temporary file, failed renames and the order of queued saves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>

#include "downloads/store.h"
#include "downloads/store_writer.h"
#include "support/held_write.h"

namespace {

using zvk::Json;
using zvk::downloads::Data;
using zvk::downloads::Job;
using zvk::downloads::read_store;
using zvk::downloads::write_store;

// Returns marker texts on failure, so the caller's comparison fails with something readable. The
// checks are EXPECT because ASSERT macros work only in functions that return void.
std::string round_trip(std::string_view text) {
  auto data = read_store(text);
  EXPECT_TRUE(data.ok()) << text;
  if (!data) return "<invalid>";
  auto written = write_store(*data);
  EXPECT_TRUE(written.ok());
  return written.ok() ? *written : "<unwritable>";
}

// One input text with the outcome of reading it and saving it again.
struct ReadCase {
  const char* name;
  std::string text;
  // The file as the next save writes it, or empty when the file is invalid.
  std::string saved;
};

const std::string kJob = R"({"id":"j1","track":{"id":"t"},"status":"failed","progress":12.5,"bytes":7,"error":"x"})";

// A root or a job may be an object or an array of exactly two or six elements in fixed order.
// Known root and job keys may not repeat, while a key repeated inside a track keeps its last
// value. The bytes field covers the full unsigned 64-bit range: 18446744073709551615 is kept, one
// more makes the file invalid, and -0 reads as 0.
std::vector<ReadCase> read_cases() {
  // The saved texts show the normal form: tracks before jobs, job keys in a fixed order, progress
  // with a fraction (50 becomes 50.0), and track keys sorted by byte, so Z comes before a and é
  // after z. Numbers inside a track keep their kind: 1 stays 1, while 1e2 becomes 100.0.
  return {
      {"empty store", R"({"tracks":[],"jobs":[]})", R"({"tracks":[],"jobs":[]})"},
      {"whitespace around the root", " \t\r\n{\"tracks\":[],\"jobs\":[]}\n ", R"({"tracks":[],"jobs":[]})"},
      {"jobs before tracks and an extra key", R"({"jobs":[],"x":{"y":1},"tracks":[1]})", R"({"tracks":[1],"jobs":[]})"},
      {"two-element array root", R"([[{"b":1,"a":2}],[]])", R"({"tracks":[{"a":2,"b":1}],"jobs":[]})"},
      {"job object", R"({"tracks":[],"jobs":[)" + kJob + "]}", R"({"tracks":[],"jobs":[)" + kJob + "]}"},
      {"job keys in any order",
       R"({"tracks":[],"jobs":[{"bytes":7,"error":"x","status":"failed","track":{"id":"t"},"progress":12.5,"id":"j1"}]})",
       R"({"tracks":[],"jobs":[)" + kJob + "]}"},
      {"job as six-element array", R"({"tracks":[],"jobs":[["j1",{"id":"t"},"failed",12.5,7,"x"]]})",
       R"({"tracks":[],"jobs":[)" + kJob + "]}"},
      {"error null is no error", R"({"tracks":[],"jobs":[["j","t","queued",0,0,null]]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":"t","status":"queued","progress":0.0,"bytes":0}]})"},
      {"missing error and unknown job key",
       R"({"tracks":[],"jobs":[{"id":"j","track":null,"status":"s","progress":0,"bytes":0,"z":1}]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":null,"status":"s","progress":0.0,"bytes":0}]})"},
      {"integer progress becomes a float", R"({"tracks":[],"jobs":[["j",1,"saved",50,18446744073709551615,null]]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":1,"status":"saved","progress":50.0,"bytes":18446744073709551615}]})"},
      {"progress fraction and exponent", R"({"tracks":[],"jobs":[["j",1,"x",1e2,0,null],["k",1,"x",37.50,0,null]]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":1,"status":"x","progress":100.0,"bytes":0},)"
       R"({"id":"k","track":1,"status":"x","progress":37.5,"bytes":0}]})"},
      {"track numbers keep their kind", R"({"tracks":[{"n":[1,1.50,1e2,-3,0.1]}],"jobs":[]})",
       R"({"tracks":[{"n":[1,1.5,100.0,-3,0.1]}],"jobs":[]})"},
      {"keys in byte order at every depth",
       R"({"tracks":[{"b":{"z":1,"Z":2,"é":3,"a":[{"y":1,"x":2}]},"a":0}],"jobs":[]})",
       R"({"tracks":[{"a":0,"b":{"Z":2,"a":[{"x":2,"y":1}],"z":1,"é":3}}],"jobs":[]})"},
      {"strings are escaped, UTF-8 kept", R"({"tracks":["q\"b\\c\u0001\n\u0436"],"jobs":[]})",
       "{\"tracks\":[\"q\\\"b\\\\c\\u0001\\n\xD0\xB6\"],\"jobs\":[]}"},
      {"repeated track key keeps the last", R"({"tracks":[{"a":1,"a":2}],"jobs":[]})",
       R"({"tracks":[{"a":2}],"jobs":[]})"},
      {"repeated unknown root key", R"({"x":1,"x":2,"tracks":[],"jobs":[]})", R"({"tracks":[],"jobs":[]})"},
      {"status is not checked", R"({"tracks":[],"jobs":[["j",1,"Queued",0,0,null]]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":1,"status":"Queued","progress":0.0,"bytes":0}]})"},
      {"negative zero bytes", R"({"tracks":[],"jobs":[["j",1,"x",0,-0,null]]})",
       R"({"tracks":[],"jobs":[{"id":"j","track":1,"status":"x","progress":0.0,"bytes":0}]})"},
      // Invalid files.
      {"empty file", "", ""},
      {"only whitespace", " \n\t", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"tracks\":[],\"jobs\":[]}", ""},
      {"text after the root", R"({"tracks":[],"jobs":[]}x)", ""},
      {"second root value", R"({"tracks":[],"jobs":[]} {})", ""},
      {"not JSON", "tracks", ""},
      {"root is a string", R"("tracks")", ""},
      {"root array of one", R"([[]])", ""},
      {"root array of three", R"([[],[],[]])", ""},
      {"missing jobs", R"({"tracks":[]})", ""},
      {"missing tracks", R"({"jobs":[]})", ""},
      {"repeated tracks", R"({"tracks":[],"tracks":[],"jobs":[]})", ""},
      {"repeated jobs", R"({"tracks":[],"jobs":[],"jobs":[]})", ""},
      {"tracks not an array", R"({"tracks":{},"jobs":[]})", ""},
      {"jobs not an array", R"({"tracks":[],"jobs":{}})", ""},
      {"job array of five", R"({"tracks":[],"jobs":[["j",1,"x",0,0]]})", ""},
      {"job array of seven", R"({"tracks":[],"jobs":[["j",1,"x",0,0,null,1]]})", ""},
      {"job is a string", R"({"tracks":[],"jobs":["j"]})", ""},
      {"job missing status", R"({"tracks":[],"jobs":[{"id":"j","track":1,"progress":0,"bytes":0}]})", ""},
      {"job missing track", R"({"tracks":[],"jobs":[{"id":"j","status":"x","progress":0,"bytes":0}]})", ""},
      {"job repeated id", R"({"tracks":[],"jobs":[{"id":"j","id":"k","track":1,"status":"x","progress":0,"bytes":0}]})",
       ""},
      {"job repeated error",
       R"({"tracks":[],"jobs":[{"id":"j","track":1,"status":"x","progress":0,"bytes":0,"error":null,"error":"e"}]})",
       ""},
      {"bytes negative", R"({"tracks":[],"jobs":[["j",1,"x",0,-1,null]]})", ""},
      {"bytes with a fraction", R"({"tracks":[],"jobs":[["j",1,"x",0,1.5,null]]})", ""},
      {"bytes above 2^64-1", R"({"tracks":[],"jobs":[["j",1,"x",0,18446744073709551616,null]]})", ""},
      {"progress as text", R"({"tracks":[],"jobs":[["j",1,"x","1",0,null]]})", ""},
      {"id not a string", R"({"tracks":[],"jobs":[[1,1,"x",0,0,null]]})", ""},
      {"status null", R"({"tracks":[],"jobs":[["j",1,null,0,0,null]]})", ""},
      {"error a number", R"({"tracks":[],"jobs":[["j",1,"x",0,0,5]]})", ""},
      {"number overflow", R"({"tracks":[1e400],"jobs":[]})", ""},
      {"comment", R"({"tracks":[],/*c*/"jobs":[]})", ""},
      {"invalid UTF-8 in a string", "{\"tracks\":[\"\xC3\x28\"],\"jobs\":[]}", ""},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class StoreRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StoreRead, ReadsAndWritesBackAsSaved) {
  const ReadCase& c = GetParam();
  auto data = read_store(c.text);
  // Empty text can stand for an invalid file because even an empty store is written as 23
  // characters.
  if (c.saved.empty()) {
    EXPECT_FALSE(data.ok()) << "accepted: " << c.text;
    return;
  }
  ASSERT_TRUE(data.ok()) << data.error_text();
  auto written = write_store(*data);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, c.saved);
  // What was written reads back to the same store.
  auto again = read_store(*written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *data);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreRead, ::testing::ValuesIn(read_cases()), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "bytes above 2^64-1" becomes
  // bytes_above_2_64_1. Names that differ only in punctuation would collide. The cast is needed
  // because isalnum is undefined for a negative char.
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StoreRead, NestingUpTo128LevelsIsAllowed) {
  // The root object and the tracks array are two levels.
  auto deepest = read_store(R"({"tracks":[)" + nested(126) + R"(],"jobs":[]})");
  ASSERT_TRUE(deepest.ok());
  EXPECT_EQ(deepest->tracks[0].dump(), nested(126));
  // One more level: the track loses the element that holds it.
  auto deeper = read_store(R"({"tracks":[)" + nested(127) + R"(],"jobs":[]})");
  ASSERT_TRUE(deeper.ok());
  // The cut is made at the track's top level, not where the limit is crossed: the outer array
  // loses its one element and stays behind empty.
  EXPECT_EQ(deeper->tracks, std::vector<Json>{Json::array()});
  // Deep nesting outside a track makes the file invalid.
  EXPECT_FALSE(read_store(R"({"tracks":[],"jobs":[],"x":)" + nested(128) + "}").ok());
  // Input this deep must end in an ordinary refusal; a parser that recursed without a limit could
  // run out of stack.
  EXPECT_FALSE(read_store(nested(100000)).ok());
}

// The rule downloads_add checks a track by is the reader's: a track fits
// exactly when a store holding it as a job's track, and then as a stored
// track, reads back as it was.
TEST(StoreRead, TrackFitsTheStoreExactlyWhenTheReaderTakesIt) {
  // The limit is 125 because a job's track sits under three levels, the root, the jobs array and
  // the job: 3 + 125 = 128. A depth of 126 would still fit among the stored tracks, with two
  // levels above it, but loses data as a job's track. Depth 0 is the bare number 1.
  for (int depth : {0, 1, 124, 125, 126, 127, 130}) {
    Json track = 1;
    for (int i = 0; i < depth; ++i) track = Json::array({std::move(track)});
    Data data{{track}, {Job{"j", track, "queued", 0.0, 0, std::nullopt}}};
    auto written = write_store(data);
    ASSERT_TRUE(written.ok());
    auto back = read_store(*written);
    ASSERT_TRUE(back.ok()) << depth;
    EXPECT_EQ(zvk::downloads::track_fits_store(track), *back == data) << depth;
    EXPECT_EQ(zvk::downloads::track_fits_store(track), depth <= 125) << depth;
  }
}

// A track an earlier version stored from a bad answer costs only what does
// not fit in it: a member nested too deep, a known field of another kind or
// size. Every other track and job reads as it was.
TEST(StoreRead, ABadTrackKeptBeforeLosesOnlyWhatDoesNotFit) {
  const std::string deep = nested(200);
  const std::string long_text(zvk::downloads::kMaxTrackTextBytes + 1, 'x');
  // Track a loses only deep. Track b loses a title that is an object, an artist that is an array,
  // a duration given as text and a streamUrl one byte over the limit. Track c loses nothing, since
  // an empty artist, a null artworkUrl and a fractional duration all fit. The jobs lose the deep
  // member or element of their tracks and keep the rest.
  const std::string text =
      R"({"tracks":[{"id":"a","title":"A","localId":"l1","file":"l1.audio","deep":)" + deep +
      R"(,"extra":[1,{"k":2}]},)"
      R"({"id":"b","title":{"x":1},"artist":["A"],"durationMs":"5","localId":"l2","streamUrl":")" +
      long_text + R"("},)" + R"({"id":"c","title":"C","artist":"","artworkUrl":null,"durationMs":1.5}],)" +
      R"("jobs":[{"id":"j","track":{"id":"d","title":"D","deep":{"a":)" + deep +
      R"(}},"status":"failed","progress":0,"bytes":0},)" + R"(["k",[1,)" + deep + R"(],"queued",0,0,null]]})";
  auto data = read_store(text);
  ASSERT_TRUE(data.ok()) << data.error_text();
  EXPECT_EQ(data->tracks,
            (std::vector<Json>{
                {{"id", "a"},
                 {"title", "A"},
                 {"localId", "l1"},
                 {"file", "l1.audio"},
                 {"extra", Json::array({1, {{"k", 2}}})}},
                {{"id", "b"}, {"localId", "l2"}},
                {{"id", "c"}, {"title", "C"}, {"artist", ""}, {"artworkUrl", nullptr}, {"durationMs", 1.5}},
            }));
  ASSERT_EQ(data->jobs.size(), 2u);
  EXPECT_EQ(data->jobs[0].track, (Json{{"id", "d"}, {"title", "D"}}));
  EXPECT_EQ(data->jobs[0].status, "failed");
  EXPECT_EQ(data->jobs[1].track, Json::array({1}));
  // After one cleaning the store is stable: a second pass takes nothing more away.
  auto again = read_store(write_store(*data).value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *data);
}

// A refresh takes the track's known fields of their kinds and sizes, and
// nothing else.
TEST(TrackFields, ARefreshTakesOnlyTheKnownFieldsThatFit) {
  Json track = {{"id", "t1"},        {"title", "Own"},     {"artist", "Own artist"},      {"localId", "l"},
                {"file", "l.audio"}, {"durationMs", 1000}, {"streamUrl", "https://a/old"}};
  Json deep = 1;
  for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
  // The title, artist, durationMs and available values are of a wrong kind or range, and
  // normalizedQuery is 10 MiB long. The id, localId and file are left alone whatever the answer
  // holds, since they tie the track to its local copy. The last three fields fit, and null is an
  // accepted value for artworkUrl.
  Json fresh = {{"id", "other"},
                {"title", {{"text", "object"}}},
                {"artist", Json::array({"A"})},
                {"durationMs", -5},
                {"available", "yes"},
                {"deep", deep},
                {"file", "../../etc/passwd"},
                {"localId", "x"},
                {"normalizedQuery", std::string(10 << 20, 'q')},
                {"streamUrl", "https://a/new"},
                {"artworkUrl", nullptr},
                {"updatedAt", "2026-02-03T04:05:06.000Z"}};
  zvk::downloads::merge_track_fields(track, fresh);
  EXPECT_EQ(track, (Json{{"id", "t1"},
                         {"title", "Own"},
                         {"artist", "Own artist"},
                         {"localId", "l"},
                         {"file", "l.audio"},
                         {"durationMs", 1000},
                         {"streamUrl", "https://a/new"},
                         {"artworkUrl", nullptr},
                         {"updatedAt", "2026-02-03T04:05:06.000Z"}}));
  // An empty title never replaces the track's own; good values of each kind are taken.
  zvk::downloads::merge_track_fields(
      track, {{"title", ""}, {"artist", "B"}, {"durationMs", 2.5}, {"available", false}, {"lastUsedAt", nullptr}});
  EXPECT_EQ(track["title"], "Own");
  EXPECT_EQ(track["artist"], "B");
  EXPECT_EQ(track["durationMs"], 2.5);
  EXPECT_EQ(track["available"], false);
  EXPECT_TRUE(track["lastUsedAt"].is_null());
}

TEST(StoreRead, ProgressWritesShortestRoundTrip) {
  // Includes the smallest positive double and a value just below 100, which would come back
  // changed if the writer rounded to a fixed number of digits.
  for (double v : {0.0, 0.1, 1.0 / 3.0, 99.99999999999999, 1e-7, 5e-324, 100.0}) {
    Data data;
    data.jobs.push_back(Job{"j", 1, "x", v, 0, std::nullopt});
    auto text = write_store(data);
    ASSERT_TRUE(text.ok());
    auto back = read_store(*text);
    ASSERT_TRUE(back.ok()) << *text;
    EXPECT_EQ(back->jobs[0].progress, v) << *text;
    // 11 is the length of "progress": with its quotes and colon. The bytes field follows, so a
    // comma ends the number.
    auto number = text->substr(text->find("\"progress\":") + 11);
    number = number.substr(0, number.find(','));
    // A point or an exponent must be there even for 0.0 and 100.0, so that progress keeps the form
    // of a float in the file.
    EXPECT_NE(number.find_first_of(".e"), std::string::npos) << number;
  }
}

TEST(StoreRead, KeepsEveryUnknownTrackKeyThroughARoundTrip) {
  Json track = {{"id", "t1"},
                {"title", "Песня"},
                {"artists", Json::array({{{"name", "A"}, {"extra", {{"deep", {1, 2.5, nullptr, true}}}}}})},
                {"someFutureKey", {{"nested", "value"}}},
                {"durationMs", 123456},
                {"rating", 4.25},
                {"explicit", false},
                {"nothing", nullptr}};
  Data data;
  data.tracks.push_back(track);
  data.jobs.push_back(Job{"j", track, "saved", 100.0, 42, std::nullopt});
  auto text = write_store(data);
  ASSERT_TRUE(text.ok());
  auto back = read_store(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->tracks[0], track);
  EXPECT_EQ(back->jobs[0].track, track);
  // Comparing texts also shows a change in the form of numbers or the order of keys.
  EXPECT_EQ(round_trip(*text), *text);
}

// The byte FF cannot occur in UTF-8. The writer reports this as a failed result, so the bad text
// does not become a file that the reader would refuse.
TEST(StoreRead, WriterRefusesTextThatIsNotUtf8) {
  Data data;
  data.tracks.push_back(Json(std::string("\xFF")));
  EXPECT_FALSE(write_store(data).ok());
}

// A snapshot taken from the texts kept between saves writes what the store
// itself writes, through every kind of change between saves.
TEST(StoreSnapshot, WritesTheStoreAsItIsAfterEachChange) {
  Data data;
  // Lives through the whole test on purpose: a text kept from an earlier step and wrongly reused
  // is the fault this test looks for.
  zvk::downloads::StoreTexts texts;
  auto stored = [](int i) {
    std::string id = "local-" + std::to_string(i);
    return Json{{"id", "t" + std::to_string(i)}, {"title", "Трек"}, {"localId", id}, {"file", id + ".audio"}};
  };
  // The steps build on one another and cannot be reordered: jobs[0] is j1 until the removal and j2
  // after it, and resizing to two tracks needs the many added before.
  struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"empty", [] {}},
      {"a job",
       [&] {
         data.jobs.push_back(Job{"j1", Json{{"id", "t1"}}, "queued", 0.0, 0, std::nullopt});
       }},
      {"its progress",
       [&] { data.jobs[0].progress = 12.5, data.jobs[0].bytes = 300, data.jobs[0].status = "downloading"; }},
      {"its end",
       [&] {
         data.tracks.push_back(stored(1));
         data.jobs[0].status = "saved";
       }},
      {"a track without localId",
       [&] {
         // The kept texts cannot count on localId to tell tracks apart.
         data.tracks.push_back(Json{{"id", "bare"}, {"file", "bare.mp3"}});
       }},
      {"a failure",
       [&] {
         data.jobs.push_back(Job{"j2", Json{{"id", "t2"}}, "failed", 40.0, 9, std::string("Ошибка")});
       }},
      {"a removal",
       [&] {
         data.tracks.erase(data.tracks.begin());
         data.jobs.erase(data.jobs.begin());
       }},
      {"many",
       [&] {
         for (int i = 2; i < 60; ++i) data.tracks.push_back(stored(i));
       }},
      {"most gone", [&] { data.tracks.resize(2); }},
      {"more jobs",
       [&] {
         for (int i = 3; i < 8; ++i)
           data.jobs.push_back(Job{"j" + std::to_string(i), Json{{"id", i}}, "queued", 0.0, 0, std::nullopt});
       }},
      {"the first dismissed, the rest moved up", [&] { data.jobs.erase(data.jobs.begin()); }},
      {"one in place of another",
       [&] {
         data.tracks[0] = stored(99);
         // The number of tracks is the same before and after, so the replacement has to be
         // reported. The earlier steps that touch tracks change their number and go without this
         // call.
         texts.tracks_changed();
       }},
  };
  for (const Step& step : steps) {
    step.change();
    auto snapshot = texts.snapshot(data);
    ASSERT_TRUE(snapshot.ok()) << step.name;
    EXPECT_EQ(write_store(*snapshot), write_store(data).value()) << step.name;
  }
  // Bad text is caught when the snapshot is taken, before anything could be queued for writing.
  data.jobs.push_back(Job{"bad", Json(std::string("\xFF")), "queued", 0.0, 0, std::nullopt});
  EXPECT_FALSE(texts.snapshot(data).ok());
}

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is 0 unless one is set or tests are shuffled, so random_device is what keeps
    // parallel runs in separate folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("zvk-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_ / "music");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // A file that does not exist reads as empty text, so tests that care about the difference check
  // exists instead.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(StoreFiles, TenThousandTracksRoundTripThroughTheFile) {
  Data data;
  for (int i = 0; i < 10000; ++i) {
    std::string id = "local-" + std::to_string(i);
    data.tracks.push_back(Json{{"id", "t" + std::to_string(i)},
                               {"title", "Трек " + std::to_string(i)},
                               {"localId", id},
                               {"file", id + ".audio"},
                               {"bytes", 1000 + i},
                               {"durationMs", 180000.5 + i}});
    // Every seventh job, from 0 on, is a failed one with an error, so both job forms are covered
    // at this size.
    data.jobs.push_back(Job{id, Json{{"id", "t" + std::to_string(i)}}, i % 7 ? "saved" : "failed", i % 7 ? 100.0 : 12.5,
                            static_cast<std::uint64_t>(1000 + i),
                            i % 7 ? std::nullopt : std::optional<std::string>("Ошибка")});
  }
  auto text = write_store(data);
  ASSERT_TRUE(text.ok());
  (void)zvk::downloads::write_store_file(dir_ / "downloads.json", *text);
  auto reread = zvk::downloads::read_store_file(dir_ / "downloads.json");
  ASSERT_TRUE(reread.ok()) << reread.error_text();
  EXPECT_EQ(*reread, data);
  EXPECT_EQ(read("downloads.json"), *text);
}

TEST_F(StoreFiles, StorePathIsNextToTheMusicFolder) {
  EXPECT_EQ(zvk::downloads::store_path(dir_ / "music"), dir_ / "downloads.json");
  // A bare folder name has no parent path, so the current folder stands in for it.
  EXPECT_EQ(zvk::downloads::store_path("music"), std::filesystem::path(".") / "downloads.json");
}

TEST_F(StoreFiles, RequeuesInterruptedJobsOnly) {
  write(
      "downloads.json",
      R"({"tracks":[],"jobs":[["a",1,"downloading",40,400,"old"],["b",1,"Downloading",1,1,null],["c",1,"saved",100,9,null]]})");
  auto read = zvk::downloads::read_store_file(dir_ / "downloads.json");
  ASSERT_TRUE(read.ok()) << read.error_text();
  Data data = std::move(*read);
  zvk::downloads::requeue_interrupted(data);
  ASSERT_EQ(data.jobs.size(), 3u);
  // Only the status changes; progress, bytes and even the old error stay. The match is exact, so
  // Downloading with a capital is left as it is.
  EXPECT_EQ(data.jobs[0], (Job{"a", 1, "queued", 40.0, 400, std::string("old")}));
  EXPECT_EQ(data.jobs[1].status, "Downloading");
  EXPECT_EQ(data.jobs[2].status, "saved");
}

TEST_F(StoreFiles, MissingOrInvalidFileDoesNotReadAndIsLeftAlone) {
  EXPECT_FALSE(zvk::downloads::read_store_file(dir_ / "downloads.json").ok());
  write("downloads.json", R"({"tracks":[],"jobs":[["a",1,"x",0,-1,null]]})");
  EXPECT_FALSE(zvk::downloads::read_store_file(dir_ / "downloads.json").ok());
  EXPECT_EQ(read("downloads.json"), R"({"tracks":[],"jobs":[["a",1,"x",0,-1,null]]})");
}

TEST_F(StoreFiles, SaveGoesThroughTheTemporaryFile) {
  // The stale text has 50 bytes and the new one 23, so a write that did not truncate the file
  // would leave a tail behind.
  write("downloads.json.tmp", "stale partial text that is longer than the new one");
  (void)zvk::downloads::write_store_file(dir_ / "downloads.json", R"({"tracks":[],"jobs":[]})");
  EXPECT_EQ(read("downloads.json"), R"({"tracks":[],"jobs":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads.json.tmp"));
}

TEST_F(StoreFiles, FailedRenameKeepsThePreviousFileAndNoTemporaryOne) {
  write("downloads.json", "old");
  // A folder named like the store cannot be replaced by a file.
  std::filesystem::create_directories(dir_ / "blocked" / "downloads.json" / "inner");
  EXPECT_FALSE(zvk::downloads::write_store_file(dir_ / "blocked" / "downloads.json", "new"));
  // The temporary file goes too: on a full disk it holds space.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "blocked" / "downloads.json.tmp"));
  // A failed save must not clear its way by deleting what stands at the target.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "blocked" / "downloads.json"));
  // A folder that does not exist: nothing is written, nothing is thrown.
  (void)zvk::downloads::write_store_file(dir_ / "missing" / "downloads.json", "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Blocks the calling thread until the writer settles the ticket, so a test that has to act
// meanwhile must call it from another thread.
bool saved(zvk::downloads::StoreWriter& writer, std::uint64_t ticket) {
  std::promise<bool> result;
  // The lambda takes parameters instead of captures because a coroutine's captures live in the
  // lambda object, which is gone once this statement ends. The references stay valid, since this
  // function does not return before the promise is set.
  zvk::rt::spawn_task(
      [](zvk::downloads::StoreWriter& w, std::uint64_t t, std::promise<bool>& r) -> zvk::rt::Task<void> {
        r.set_value(co_await w.saved(t));
      }(writer, ticket, result));
  return result.get_future().get();
}

// The StoreTexts ends with this call, so the snapshot must be usable without it.
zvk::downloads::StoreSnapshot snapshot_of(const Data& data) {
  zvk::downloads::StoreTexts texts;
  return texts.snapshot(data).value();
}

// Saves queued while one is in its write go to disk in order, and one that a
// later save replaced before its turn is never written over the later one.
TEST_F(StoreFiles, WriterSavesInOrderAndDropsWhatALaterSaveReplaced) {
  Data data;
  std::vector<std::string> texts;
  // texts[i] is the store with i + 1 jobs: texts[0] belongs to first and texts[2] to the full
  // data.
  for (int i = 0; i < 3; ++i) {
    data.jobs.push_back(Job{"j" + std::to_string(i), Json{{"id", "t"}}, "queued", 0.0, 0, std::nullopt});
    texts.push_back(write_store(data).value());
  }
  // Stands at the path of the temporary file and holds the first save in its write until release,
  // which returns the text that save wrote. It must be in place before anything is queued.
  zvk::test::HeldWrite held(dir_ / "downloads.json.tmp");
  ASSERT_TRUE(held.made());
  zvk::downloads::StoreWriter writer;
  Data first = data, second = data;
  first.jobs.resize(1), second.jobs.resize(2);
  std::uint64_t a = writer.queue(dir_ / "downloads.json", snapshot_of(first));
  auto a_saved = std::async(std::launch::async, [&] { return saved(writer, a); });
  // Shows that a is still in its write, and gives the writer time to begin it. If b and c were
  // queued before that, a could be replaced as well and the test would prove nothing about order.
  EXPECT_EQ(a_saved.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // b names a file of its own: had it been written rather than dropped, the file would be there.
  std::uint64_t b = writer.queue(dir_ / "replaced.json", snapshot_of(second));
  std::uint64_t c = writer.queue(dir_ / "downloads.json", snapshot_of(data));
  EXPECT_EQ(held.release(), texts[0]);
  EXPECT_TRUE(a_saved.get());
  EXPECT_TRUE(saved(writer, c));
  // A replaced save counts as saved once the later one is on disk, because c holds a newer state
  // of the store than b.
  EXPECT_TRUE(saved(writer, b));
  EXPECT_EQ(read("downloads.json"), texts[2]);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "replaced.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads.json.tmp"));
}

TEST_F(StoreFiles, WriterTellsAFailedSaveFromAWrittenOne) {
  zvk::downloads::StoreWriter writer;
  // A folder named like the store cannot be replaced by a file.
  std::filesystem::create_directories(dir_ / "blocked" / "downloads.json" / "inner");
  EXPECT_FALSE(saved(writer, writer.queue(dir_ / "blocked" / "downloads.json", snapshot_of(Data{}))));
  // The same writer goes on after a failure, and the earlier result does not carry over to the
  // next ticket.
  EXPECT_TRUE(saved(writer, writer.queue(dir_ / "downloads.json", snapshot_of(Data{}))));
  EXPECT_EQ(read("downloads.json"), R"({"tracks":[],"jobs":[]})");
  // A snapshot that could not be taken has no ticket.
  EXPECT_FALSE(saved(writer, 0));
}

}  // namespace
