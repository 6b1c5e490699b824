/*
 * The tests fill a temporary music folder and the list of tracks, send requests to the media
 * scheme's handler and check the status, headers and body that come back. The handler answers
 * through a callback, which fulfils a promise the test waits on. A reply carries either its bytes
 * or a part of an opened file, which is read piece by piece afterwards. Looking a track up needs
 * the downloads mutex, so two tests hold that mutex, or a save's write, to show what a lookup
 * waits for.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "downloads/commands.h"
#include "downloads/media_scheme.h"
#include "support/eventually.h"
#include "support/held_write.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t k20MiB = 20971520;

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 1. A
// slice taken at a wrong offset therefore doesn't pass for the right one.
std::string pattern(std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// The body a response sends: its bytes, or its file part read the way the
// shell streams it, piece by piece.
std::string sent_body(const zvk::LocalMediaResponse& response) {
  if (!response.part) return response.body;
  EXPECT_TRUE(response.body.empty());
  std::string out;
  std::string piece(zvk::kLocalMediaPiece, '\0');
  // Each read starts where the bytes gathered so far end. A file too short for its part gives an
  // error, not an empty read, so the loop ends there with a failed test instead of going round for
  // ever.
  while (out.size() < response.part->length) {
    auto got = zvk::read_local_media_part(*response.part, out.size(), piece);
    if (!got.ok()) {
      ADD_FAILURE() << got.error_text();
      break;
    }
    out.append(piece.data(), *got);
  }
  return out;
}

class MediaScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folders; what
    // an earlier run with the same id left behind is removed first.
    root = fs::temp_directory_path() / ("zvk-media-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "music" / "sub");
    downloads = std::make_shared<zvk::downloads::Downloads>();
    downloads->music_dir = root / "music";
    // The handler finds the downloads through the app's state. The test shares ownership of the
    // same object, so tracks added later are seen by the next request.
    ASSERT_TRUE(app.state().try_manage(downloads).ok());
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(downloads->music_dir / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Goes straight into the list without taking the downloads mutex, so the tests call it while no
  // request is under way.
  void add_track(zvk::Json track) { downloads->core.data.tracks.push_back(std::move(track)); }

  zvk::LocalMediaResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    auto response = get_unread(path, std::move(range));
    // The file part is read out into the body, so the tests compare one field whichever way the
    // reply carries its bytes.
    response.body = sent_body(response);
    return response;
  }

  // The response as the shell gets it, its file part not yet read.
  zvk::LocalMediaResponse get_unread(const std::string& path, std::optional<std::string> range = std::nullopt) {
    // The callback shares the promise: after a timeout this function returns, and a late answer
    // must still find something to fulfil.
    auto promise = std::make_shared<std::promise<zvk::LocalMediaResponse>>();
    auto future = promise->get_future();
    zvk::LocalMediaRequest request;
    request.path = path;
    request.range = std::move(range);
    zvk::downloads::handle_media_scheme_request(
        app, request, [promise](zvk::LocalMediaResponse response) { promise->set_value(std::move(response)); });
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no response for " << path;
      return {};
    }
    return future.get();
  }

  // Names are compared exactly, case included. The marker for a missing header can't be mistaken
  // for one that is there but empty.
  static std::string header(const zvk::LocalMediaResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return "<absent>";
  }

  zvk::test::TestApp app;
  std::shared_ptr<zvk::downloads::Downloads> downloads;
  fs::path root;
};

const Headers kNotFound = {{"Access-Control-Allow-Origin", "*"}};

TEST_F(MediaScheme, WholeFileWithTheResponseHeadersInOrder) {
  write("abc.audio", pattern(1000));
  add_track({{"localId", "abc"}, {"file", "abc.audio"}, {"mime", "audio/mp4"}});
  auto response = get("audio/abc");
  EXPECT_EQ(response.status, 200);
  // The headers are compared as a list, so their order counts as well as their values.
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", "audio/mp4"},
                                       {"Accept-Ranges", "bytes"},
                                       {"Content-Length", "1000"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Expose-Headers", "Content-Range, Content-Length"}}));
  EXPECT_EQ(response.body, pattern(1000));
}

TEST_F(MediaScheme, PartialReplyCarriesContentRangeLast) {
  std::string bytes = pattern(k20MiB);
  write("big.audio", bytes);
  add_track({{"localId", "big"}, {"file", "big.audio"}, {"mime", "application/octet-stream"}});
  // An open range of a large file runs to its end.
  auto response = get("audio/big", "bytes=1000-");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", "audio/mpeg"},
                                       {"Accept-Ranges", "bytes"},
                                       {"Content-Length", "20970520"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Expose-Headers", "Content-Range, Content-Length"},
                                       {"Content-Range", "bytes 1000-20971519/20971520"}}));
  EXPECT_EQ(response.body, bytes.substr(1000));

  // A suffix range counts from the end: 20971520 - 500 = 20971020 is its first byte.
  auto tail = get("audio/big", "bytes=-500");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 20971020-20971519/20971520");
  EXPECT_EQ(tail.body, bytes.substr(20971020));
}

TEST_F(MediaScheme, RangesOnAThousandByteFile) {
  std::string bytes = pattern(1000);
  write("k.mp3", bytes);
  add_track({{"localId", "k"}, {"file", "k.mp3"}});
  // An end past the file is cut to it, so 990-2000 gives 10 bytes, and a suffix longer than the
  // file gives all of it. Numbers may carry a plus sign. Two ranges in one header are answered
  // with the whole file as 206, while a header with a control character is ignored and gives 200.
  // The string is split after \x01 because a hex escape would take the digit 0 that follows as its
  // own.
  struct Case {
    std::optional<std::string> range;
    int status;
    std::uint64_t start;
    std::uint64_t length;
  } cases[] = {
      {std::nullopt, 200, 0, 1000},
      {"bytes=-500", 206, 500, 500},
      {"bytes=-5000", 206, 0, 1000},
      {"bytes=+5-+9", 206, 5, 5},
      {"bytes=0-0,5-10", 206, 0, 1000},
      {"bytes=990-2000", 206, 990, 10},
      {"bytes=\x01"
       "0-5",
       200, 0, 1000},
      {"bytes=-0", 416, 0, 0},
      {"bytes=5-3", 416, 0, 0},
      {"bytes=1000-", 416, 0, 0},
      {"items=0-5", 416, 0, 0},
      {"bytes=10", 416, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("<none>"));
    auto response = get("audio/k", c.range);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 416) {
      // A refused range gets a single header, the real size, without a content type or the access
      // header.
      EXPECT_EQ(response.headers, (Headers{{"Content-Range", "bytes */1000"}}));
      EXPECT_TRUE(response.body.empty());
    } else {
      EXPECT_EQ(response.body, bytes.substr(c.start, c.length));
      EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.length));
      EXPECT_EQ(header(response, "Content-Type"), "audio/mpeg");
    }
  }
}

// An ID3v2 tag: the header and `size` bytes of frames.
std::string id3_tag(std::uint32_t size) {
  std::string tag = "ID3\x03";
  // The length is given because the text is two zero bytes; built from the bare literal the string
  // would be empty.
  tag += std::string("\0\0", 2);
  // The tag's size is stored as four bytes of seven bits each, highest first, with the top bit of
  // each clear: 2000 is 15 · 128 + 80, so the bytes are 0, 0, 15, 80. With the name, version and
  // flags the header is ten bytes, which the size doesn't count.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7f);
  return tag + std::string(size, 'p');
}

// A large picture in the leading tag would hold the player's first sound
// until it has read the tag whole: audio is served from past it, and every
// size and range counts from there.
TEST_F(MediaScheme, AudioIsServedFromPastALargeLeadingTag) {
  // Two tags in a row: the second must be skipped as well, or the sound would start 30 bytes too
  // early.
  std::string tag = id3_tag(300 * 1024) + id3_tag(20);
  std::string sound = pattern(5000);
  write("cover.mp3", tag + sound);
  write("small.mp3", id3_tag(2000) + sound);
  write("pic.audio", tag + sound);
  add_track({{"localId", "cover"}, {"file", "cover.mp3"}, {"artworkFile", "pic.audio"}});
  add_track({{"localId", "small"}, {"file", "small.mp3"}});

  auto whole = get("audio/cover");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), "5000");
  EXPECT_EQ(whole.body, sound);
  // Byte 100 of the range is byte 100 of the sound, far behind the tags in the file itself.
  auto part = get("audio/cover", "bytes=100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 100-199/5000");
  EXPECT_EQ(part.body, sound.substr(100, 100));
  auto tail = get("audio/cover", "bytes=-10");
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 4990-4999/5000");
  EXPECT_EQ(tail.body, sound.substr(4990));
  // 5000 is the first position after the sound. The file is much longer than that, yet the range
  // must be refused, since its size is counted without the tags.
  auto past = get("audio/cover", "bytes=5000-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "Content-Range"), "bytes */5000");

  // A small tag is sent with the sound; artwork is never cut.
  EXPECT_EQ(get("audio/small").body, id3_tag(2000) + sound);
  EXPECT_EQ(get("artwork/cover").body, tag + sound);
}

TEST_F(MediaScheme, EmptyFile) {
  write("empty.mp3", "");
  add_track({{"localId", "e"}, {"file", "empty.mp3"}});
  auto whole = get("audio/e");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), "0");
  EXPECT_TRUE(whole.body.empty());
  // An empty file has no byte 0, so even the widest range can't be met; only a request without a
  // range succeeds.
  auto ranged = get("audio/e", "bytes=0-");
  EXPECT_EQ(ranged.status, 416);
  EXPECT_EQ(ranged.headers, (Headers{{"Content-Range", "bytes */0"}}));
}

TEST_F(MediaScheme, TheBodyIsAPartOfTheOpenFileReadInPieces) {
  std::string bytes = pattern(1000);
  write("p.mp3", bytes);
  add_track({{"localId", "p"}, {"file", "p.mp3"}});
  // Both ends of a range are included: 100 to 899 is 800 bytes starting at 100.
  auto response = get_unread("audio/p", "bytes=100-899");
  ASSERT_TRUE(response.part);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.part->offset, 100u);
  EXPECT_EQ(response.part->length, 800u);
  // Renamed or deleted, the opened file still gives its bytes.
  fs::remove(downloads->music_dir / "p.mp3");
  std::string piece(300, '\0');
  struct Case {
    // Positions count from the start of the part, not of the file. At 650 only 150 of the 800
    // bytes are left. At 800, exactly the end, the read succeeds with nothing, while 801 is past
    // it and an error.
    std::uint64_t at;
    std::size_t got;
  } cases[] = {{0, 300}, {650, 150}, {799, 1}, {800, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    auto got = zvk::read_local_media_part(*response.part, c.at, piece);
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(*got, c.got);
    EXPECT_EQ(piece.substr(0, *got), bytes.substr(100 + c.at, c.got));
  }
  EXPECT_FALSE(zvk::read_local_media_part(*response.part, 801, piece).ok());
}

TEST_F(MediaScheme, AFileThatShrankCannotFillItsPart) {
  std::string bytes = pattern(1000);
  write("s.mp3", bytes);
  add_track({{"localId", "s"}, {"file", "s.mp3"}});
  auto response = get_unread("audio/s");
  ASSERT_TRUE(response.part);
  // Cut only after the reply was made, so its part still promises 1000 bytes. The first 400 are
  // there; from 400 on, only 100 of the 400 asked for remain.
  fs::resize_file(downloads->music_dir / "s.mp3", 500);
  std::string piece(400, '\0');
  auto first = zvk::read_local_media_part(*response.part, 0, piece);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 400u);
  // Not 100 bytes and an early end: the reply cannot be what its headers say.
  EXPECT_FALSE(zvk::read_local_media_part(*response.part, 400, piece).ok());
  // Inside the promised part but past the file's new end, where a plain read would give zero bytes
  // without an error.
  EXPECT_FALSE(zvk::read_local_media_part(*response.part, 600, piece).ok());
}

TEST_F(MediaScheme, PathFormsNameTheSameFile) {
  write("abc.audio", "abc");
  add_track({{"localId", "abc"}, {"file", "abc.audio"}});
  // Leading slashes, further path pieces and the query don't take part in the lookup; only the
  // kind and the id do.
  for (const char* path : {"audio/abc", "/audio/abc", "//audio/abc", "audio/abc/extra/pieces", "audio/abc?x=1&y=2"}) {
    SCOPED_TRACE(path);
    auto response = get(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "abc");
  }
  // No percent-decoding: an encoded id is another id.
  EXPECT_EQ(get("audio/%61bc").status, 404);
}

TEST_F(MediaScheme, EmptyIdMatchesOnlyATrackWithoutLocalId) {
  write("first.mp3", "first");
  write("second.mp3", "second");
  add_track({{"localId", "x"}, {"file", "first.mp3"}});
  // The only track so far has an id, and an empty id must not match it or stand for the first
  // track.
  EXPECT_EQ(get("audio").status, 404);
  EXPECT_EQ(get("audio/").status, 404);
  // A track without a localId counts as having an empty one, so both forms of the path now find
  // it.
  add_track({{"file", "second.mp3"}});
  EXPECT_EQ(get("audio").body, "second");
  EXPECT_EQ(get("audio/").body, "second");
}

TEST_F(MediaScheme, ArtworkIsAlwaysJpeg) {
  write("abc.cover", "\x89PNG not really a jpeg");
  add_track({{"localId", "abc"}, {"file", "abc.audio"}, {"artworkFile", "abc.cover"}, {"mime", "audio/mp4"}});
  auto response = get("artwork/abc");
  EXPECT_EQ(response.status, 200);
  // The type comes neither from the bytes, which start like a PNG, nor from the track's mime,
  // which describes its sound.
  EXPECT_EQ(header(response, "Content-Type"), "image/jpeg");
  EXPECT_EQ(response.body, "\x89PNG not really a jpeg");
}

TEST_F(MediaScheme, NotFoundCases) {
  write("abc.audio", "abc");
  write("sub/inner.mp3", "inner");
  std::ofstream(root / "outside.mp3") << "outside";
  fs::create_directories(downloads->music_dir / "folder.mp3");
  // Opening a pipe for reading normally blocks until something writes to it, so a lookup that
  // opened it carelessly would never answer; get() would report that after ten seconds.
  ASSERT_EQ(::mkfifo((downloads->music_dir / "pipe.mp3").c_str(), 0600), 0);
  add_track({{"localId", "abc"}, {"file", "abc.audio"}});
  add_track({{"localId", "sub"}, {"file", "sub/inner.mp3"}});
  add_track({{"localId", "parent"}, {"file", "../outside.mp3"}});
  // Joining a folder with an absolute path through std::filesystem drops the folder, so the join
  // alone wouldn't keep this name inside the music folder.
  add_track({{"localId", "absolute"}, {"file", (root / "outside.mp3").string()}});
  add_track({{"localId", "dot"}, {"file", "."}});
  add_track({{"localId", "backslash"}, {"file", "sub\\inner.mp3"}});
  add_track({{"localId", "missing"}, {"file", "missing.mp3"}});
  add_track({{"localId", "nofile"}});
  add_track({{"localId", "numeric"}, {"file", 5}});
  add_track({{"localId", "folder"}, {"file", "folder.mp3"}});
  add_track({{"localId", "pipe"}, {"file", "pipe.mp3"}});
  // The length of 12 keeps the zero byte and the "/x" behind it. A system call stops at the zero
  // byte and would open abc.audio, a file that exists.
  add_track({{"localId", "nul"}, {"file", std::string("abc.audio\0/x", 12)}});
  for (const char* path : {"audio/unknown", "video/abc", "artwork/abc", "audio/sub", "audio/parent", "audio/absolute",
                           "audio/dot", "audio/backslash", "audio/missing", "audio/nofile", "audio/numeric",
                           "audio/folder", "audio/pipe", "audio/nul", "", "/"}) {
    SCOPED_TRACE(path);
    // A range goes with each request to show that a missing track is reported as 404 before the
    // range is considered.
    auto response = get(path, "bytes=0-");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.headers, kNotFound);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(MediaScheme, AStoredFilesAddressForTheDesktopOnlyInsideTheMusicFolder) {
  write("a cover%.jpg", "jpeg");
  std::ofstream(root / "outside.jpg") << "outside";
  // One link leads out of the music folder and is refused. The other stays inside and is given by
  // its target's address, not by its own name.
  fs::create_symlink(root / "outside.jpg", downloads->music_dir / "link.jpg");
  fs::create_symlink(downloads->music_dir / "a cover%.jpg", downloads->music_dir / "inner-link.jpg");
  fs::create_directories(downloads->music_dir / "folder.jpg");
  // The address holds the resolved path, and the temporary folder may itself be reached through a
  // link, so the expected text starts from the resolved folder too.
  std::string music = fs::canonical(downloads->music_dir).string();
  struct Case {
    std::string name;
    std::optional<std::string> uri;
  };
  const Case cases[] = {
      {"a cover%.jpg", "file://" + music + "/a%20cover%25.jpg"},
      {"inner-link.jpg", "file://" + music + "/a%20cover%25.jpg"},
      {"link.jpg", std::nullopt},
      {"folder.jpg", std::nullopt},
      {"missing.jpg", std::nullopt},
      {"../outside.jpg", std::nullopt},
      {(root / "outside.jpg").string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zvk::downloads::stored_file_uri(downloads->music_dir, c.name), c.uri);
  }
}

TEST_F(MediaScheme, FirstTrackWithTheIdWins) {
  write("one.mp3", "one");
  write("two.mp3", "two");
  add_track({{"localId", "same"}, {"file", "one.mp3"}});
  add_track({{"localId", "same"}, {"file", "two.mp3"}});
  EXPECT_EQ(get("audio/same").body, "one");
}

TEST_F(MediaScheme, WithoutTheDownloadsStateEverythingIsNotFound) {
  // This app never had the downloads put into its state, unlike the fixture's; the handler must
  // still answer, or the wait below would not end.
  zvk::test::TestApp bare;
  auto promise = std::make_shared<std::promise<zvk::LocalMediaResponse>>();
  zvk::downloads::handle_media_scheme_request(bare, {"GET", "audio/abc", std::nullopt},
                                              [promise](zvk::LocalMediaResponse r) { promise->set_value(r); });
  auto response = promise->get_future().get();
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.headers, kNotFound);
}

TEST_F(MediaScheme, LookupWaitsForTheCoreAndNothingElse) {
  write("abc.audio", "abc");
  add_track({{"localId", "abc"}, {"file", "abc.audio"}});
  // While the test holds this guard the lookup can't read the tracks, so the future has to stay
  // unanswered until the release.
  auto held = downloads->mutex.try_lock();
  ASSERT_TRUE(held);
  auto promise = std::make_shared<std::promise<zvk::LocalMediaResponse>>();
  auto future = promise->get_future();
  zvk::downloads::handle_media_scheme_request(app, {"GET", "audio/abc", std::nullopt},
                                              [promise](zvk::LocalMediaResponse r) { promise->set_value(r); });
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
  held->release();
  EXPECT_EQ(sent_body(future.get()), "abc");
}

// A track played from the music folder does not wait for a save of the store:
// the save's write is held, the lookup is answered, then the save ends.
TEST_F(MediaScheme, ALookupIsAnsweredWhileASaveIsInItsWrite) {
  write("abc.audio", "abc");
  add_track({{"localId", "abc"}, {"file", "abc.audio"}});
  // The cancel command needs a job to change, since that change is what starts a save.
  downloads->core.data.jobs.push_back(zvk::downloads::Job{"q", {{"id", "t"}}, "queued", 0.0, 0, std::nullopt});
  // Stands in the place of the temporary file the save writes, so the save stays in its write
  // until the test releases it.
  zvk::test::HeldWrite held(root / "downloads.json.tmp");
  ASSERT_TRUE(held.made());

  std::promise<bool> replied;
  auto reply = replied.get_future();
  // The responder refers to `replied` on this stack, so the test must not end before the command
  // has answered; reply.get() below sees to that.
  zvk::Invocation cancel{"downloads_cancel", {{"id", "q"}}, false, &app, zvk::Responder([&](bool ok, zvk::Json) {
                           replied.set_value(ok);
                         })};
  zvk::rt::spawn_task(zvk::downloads_cancel(std::move(cancel)));
  // The command has made its change or holds the downloads: its save cannot
  // have ended, as nothing reads the file yet.
  ASSERT_TRUE(zvk::test::eventually([&] {
    // Either sign is enough: the mutex is taken, or it is free and the job already reads as
    // cancelled. Reading the job is allowed only under the guard, which goes at the end of each
    // try.
    auto guard = downloads->mutex.try_lock();
    return !guard || downloads->core.data.jobs[0].status == "cancelled";
  }));

  auto promise = std::make_shared<std::promise<zvk::LocalMediaResponse>>();
  auto looked_up = promise->get_future();
  zvk::downloads::handle_media_scheme_request(app, {"GET", "audio/abc", std::nullopt},
                                              [promise](zvk::LocalMediaResponse r) { promise->set_value(r); });
  // The result is kept and checked without stopping the test, because the held write has to be
  // released whatever the lookup did.
  bool answered = looked_up.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(answered);
  // The command answers once its save is on disk.
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  // Lets the write finish and gives back what was written. It must come before reply.get(), as the
  // command can't answer until its save is through.
  std::string saved = held.release();
  EXPECT_EQ(saved, R"({"tracks":[{"file":"abc.audio","localId":"abc"}],"jobs":[{"id":"q","track":{"id":"t"},)"
                   R"("status":"cancelled","progress":0.0,"bytes":0}]})");
  EXPECT_TRUE(reply.get());
  EXPECT_EQ(sent_body(looked_up.get()), "abc");
}

TEST(MediaMime, AudioTypeRules) {
  // A stored type is used as it stands if it begins with lower-case "audio/" and holds no control
  // or non-ASCII characters; a line break in it would otherwise begin another header. Failing
  // that, the file's last extension decides, whatever its case, so a.tar.flac is FLAC. A name that
  // is nothing but ".flac" has no extension, and like other unknown names it gives audio/mpeg.
  struct Case {
    const char* stored;
    const char* file;
    const char* expected;
  } cases[] = {
      {"audio/mp4", "x.audio", "audio/mp4"},
      {"audio/x-custom; codecs=\"opus\"", "x.audio", "audio/x-custom; codecs=\"opus\""},
      {"application/octet-stream", "x.audio", "audio/mpeg"},
      {"", "Song.FLAC", "audio/flac"},
      {"", "a.wav", "audio/wav"},
      {"", "a.ogg", "audio/ogg"},
      {"", "a.OPUS", "audio/ogg"},
      {"", "a.m4a", "audio/mp4"},
      {"", "a.aac", "audio/aac"},
      {"", "a.mp3", "audio/mpeg"},
      {"", "noext", "audio/mpeg"},
      {"", ".flac", "audio/mpeg"},
      {"", "a.tar.flac", "audio/flac"},
      {"", "a.", "audio/mpeg"},
      {"Audio/flac", "a.wav", "audio/wav"},
      {"audio/mpeg\r\nX-Injected: 1", "a.flac", "audio/flac"},
      {"audio/\xd0\xb0", "a.ogg", "audio/ogg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zvk::downloads::audio_mime_type(c.stored, c.file), c.expected) << c.stored << " " << c.file;
  }
}

}  // namespace
