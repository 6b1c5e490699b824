/*
 * Exercises the small rules the downloads code rests on: reading track fields, accepting and
 * resolving addresses, naming files, building the page's form of tracks and jobs, and reading HLS
 * playlists and bodies. Several tests are tables run by one loop, some with the success value or
 * the error text in a single result column. The cached event test instead keeps one core alive
 * through a chain of edits, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "base/uuid.h"
#include "downloads/hls_rules.h"
#include "downloads/state.h"
#include "shell/local_media.h"
#include "support/test_app.h"

namespace {

using zvk::Json;
namespace dl = zvk::downloads;
namespace hls = zvk::downloads::hls;

// A missing key, a value of another type and a non-object all read as an empty string, so callers
// cannot tell an absent field from an empty one.
TEST(DownloadsHelpers, JsonStrField) {
  Json track = {{"id", "x"}, {"n", 5}, {"z", nullptr}, {"e", ""}};
  EXPECT_EQ(dl::json_str_field(track, "id"), "x");
  EXPECT_EQ(dl::json_str_field(track, "n"), "");
  EXPECT_EQ(dl::json_str_field(track, "z"), "");
  EXPECT_EQ(dl::json_str_field(track, "missing"), "");
  EXPECT_EQ(dl::json_str_field(Json::array({"id"}), "id"), "");
  EXPECT_EQ(dl::json_str_field(Json("id"), "id"), "");
}

// Either field is enough: the soundcloud track counts because of its playbackMode. The comparison
// is case-sensitive, so Spotify and Widevine with a capital do not match.
TEST(DownloadsHelpers, DrmAndServiceSources) {
  EXPECT_TRUE(dl::is_drm_track({{"sourceProvider", "spotify"}}));
  EXPECT_FALSE(dl::is_drm_track({{"sourceProvider", "Spotify"}}));
  EXPECT_TRUE(dl::is_drm_track({{"sourceProvider", "soundcloud"}, {"playbackMode", "widevine"}}));
  EXPECT_FALSE(dl::is_drm_track({{"playbackMode", "Widevine"}}));
  EXPECT_FALSE(dl::is_drm_track(Json("spotify")));
  EXPECT_TRUE(dl::is_yandex_or_deezer_track({{"sourceProvider", "yandex"}}));
  EXPECT_TRUE(dl::is_yandex_or_deezer_track({{"sourceProvider", "deezer"}}));
  EXPECT_FALSE(dl::is_yandex_or_deezer_track({{"sourceProvider", "Yandex"}}));
}

// Parsing comes before the scheme check: an http link without a host is reported as malformed, a
// complete one as not HTTPS. Accepted links come back normalised (outer whitespace cut, scheme in
// lower case, empty path made /, space made %20), so callers must use the returned text, not their
// input.
TEST(DownloadsHelpers, RequireHttpsUrl) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"https://example.com/a.mp3?x=1", "https://example.com/a.mp3?x=1"},
      {"https://example.com", "https://example.com/"},
      {"  https://example.com/a b\n", "https://example.com/a%20b"},
      {"HTTPS://example.com/a", "https://example.com/a"},
      {"", "Некорректная ссылка."},
      {"example.com/a.mp3", "Некорректная ссылка."},
      {"/relative", "Некорректная ссылка."},
      {"https://", "Некорректная ссылка."},
      {"http://", "Некорректная ссылка."},
      {"http://example.com/a.mp3", "Поддерживаются только HTTPS-ссылки."},
      {"ftp://example.com/a", "Поддерживаются только HTTPS-ссылки."},
      {"javascript:alert(1)", "Поддерживаются только HTTPS-ссылки."},
      {"zvk-media://audio/x", "Поддерживаются только HTTPS-ссылки."},
  };
  for (const auto& c : cases) {
    auto r = dl::require_https_url(c.text);
    EXPECT_EQ(r.ok() ? r.value() : r.error_text(), c.result) << c.text;
  }
}

// The base's file name and query are dropped before joining, so one .. step leads from /a/b/ to
// /a/. A reference starting with two slashes takes just the scheme from the base.
TEST(DownloadsHelpers, ResolveUrl) {
  const std::string base = "https://cdn.test/a/b/master.m3u8?t=1";
  EXPECT_EQ(zvk::base::resolve_url(base, "v1/index.m3u8").value(), "https://cdn.test/a/b/v1/index.m3u8");
  EXPECT_EQ(zvk::base::resolve_url(base, "../seg.ts").value(), "https://cdn.test/a/seg.ts");
  EXPECT_EQ(zvk::base::resolve_url(base, "/root.m4s").value(), "https://cdn.test/root.m4s");
  EXPECT_EQ(zvk::base::resolve_url(base, "https://other.test/x").value(), "https://other.test/x");
  EXPECT_EQ(zvk::base::resolve_url(base, "//other.test/y").value(), "https://other.test/y");
}

TEST(DownloadsHelpers, TimestampUuidAndFileNames) {
  EXPECT_TRUE(std::regex_match(zvk::base::utc_timestamp_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)")));
  std::string a = zvk::base::new_uuid_v4(), b = zvk::base::new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  EXPECT_NE(a, b);
  // A name that merely begins with two dots is allowed. Backslashes and drive prefixes are refused
  // below because Windows reads them as parts of a path.
  for (const char* good : {"abc.audio", "x", "a b.cover", "..a"}) EXPECT_TRUE(dl::is_bare_file_name(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "sub/x", "sub\\x", "..\\x", "/abs", "C:x"}) {
    EXPECT_FALSE(dl::is_bare_file_name(bad)) << bad;
  }
}

// The view drops file, mime and artworkFile, builds streamUrl from localId and sets likeBlocked
// even over a stored false. The artwork address is replaced when artworkFile is a string, even an
// empty one; with null there, the stored artworkUrl stays. Values that are not objects come back
// unchanged.
TEST(DownloadsPageForm, OfflineTrackView) {
  struct Case {
    Json stored;
    Json view;
  } cases[] = {
      {{{"id", "t"},
        {"localId", "L"},
        {"file", "L.audio"},
        {"mime", "audio/mpeg"},
        {"artworkFile", "L.cover"},
        {"artworkUrl", "https://img/x"},
        {"streamUrl", "https://s/x"},
        {"bytes", 5},
        {"title", "T"}},
       {{"id", "t"},
        {"localId", "L"},
        {"likeBlocked", true},
        {"streamUrl", "zvk-media://audio/L"},
        {"artworkUrl", "http://zvk-media.localhost/artwork/L"},
        {"bytes", 5},
        {"title", "T"}}},
      {{{"localId", "L"}, {"artworkFile", ""}},
       {{"localId", "L"},
        {"likeBlocked", true},
        {"streamUrl", "zvk-media://audio/L"},
        {"artworkUrl", "http://zvk-media.localhost/artwork/L"}}},
      {{{"localId", "L"}, {"artworkFile", nullptr}, {"artworkUrl", "https://img/y"}, {"likeBlocked", false}},
       {{"localId", "L"},
        {"likeBlocked", true},
        {"streamUrl", "zvk-media://audio/L"},
        {"artworkUrl", "https://img/y"}}},
      {{{"title", "no id"}}, {{"title", "no id"}, {"likeBlocked", true}, {"streamUrl", "zvk-media://audio/"}}},
      {Json(42), Json(42)},
      {Json::array({1, 2}), Json::array({1, 2})},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::offline_track_view(c.stored), c.view) << c.stored.dump();
}

// Compares serialised text, since comparing parsed values would not show the key order. A job
// without an error has no error key, but a null track is still written.
TEST(DownloadsPageForm, PayloadKeysInByteOrder) {
  dl::Data data;
  EXPECT_EQ(dl::downloads_payload(data).dump(), R"({"jobs":[],"tracks":[]})");
  data.tracks.push_back(Json{{"localId", "L"}, {"file", "f"}});
  data.jobs.push_back(dl::Job{"j", Json{{"b", 1}, {"a", 2}}, "queued", 0.0, 0, std::nullopt});
  data.jobs.push_back(dl::Job{"k", nullptr, "failed", 12.0, 3, std::string("boom")});
  EXPECT_EQ(dl::downloads_payload(data).dump(),
            R"({"jobs":[{"bytes":0,"id":"j","progress":0.0,"status":"queued","track":{"a":2,"b":1}},)"
            R"({"bytes":3,"error":"boom","id":"k","progress":12.0,"status":"failed","track":null}],)"
            R"("tracks":[{"likeBlocked":true,"localId":"L","streamUrl":"zvk-media://audio/L"}]})");
}

// The cached page form against a fresh one after each kind of change: the
// whole event equals downloads_payload, a tick carries exactly its jobs.
TEST(DownloadsPageForm, CachedEventFollowsEveryChange) {
  zvk::test::TestApp app;
  dl::Core core;
  auto stored = [](int i) {
    std::string id = "L" + std::to_string(i);
    return Json{{"id", "t" + std::to_string(i)}, {"title", "Песня"}, {"localId", id}, {"file", id + ".audio"}};
  };
  // Emits the whole event and then the tick, and compares both with a payload built from the data
  // alone, so a stale cached text fails at the step that caused it. Each check reads the last
  // recorded event and must follow its own emit.
  auto check_event = [&](const char* step) {
    dl::emit_downloads_event(app, core);
    EXPECT_EQ(app.events.back().second, dl::downloads_payload(core.data)) << step;
    dl::emit_progress_event(app, core);
    EXPECT_EQ(app.events.back().second, Json({{"jobs", dl::downloads_payload(core.data)["jobs"]}})) << step;
    EXPECT_EQ(app.events.back().first, "zvk:downloads");
  };
  check_event("empty");
  core.data.tracks.push_back(stored(1));
  core.data.jobs.push_back(dl::Job{"L1", {{"id", "t1"}}, "saved", 100.0, 9, std::nullopt});
  core.data.jobs.push_back(dl::Job{"j2", {{"id", "t2"}, {"b", {1, 2.5}}}, "downloading", 0.0, 0, std::nullopt});
  // The cache has to be told of a changed track list. The job edits below make no such call, so
  // the cache must find those changes itself.
  core.page.tracks_changed();
  check_event("a track and two jobs");
  core.data.jobs[1].progress = 33.25;
  core.data.jobs[1].bytes = 12345678901234ull;
  check_event("progress");
  core.data.jobs[1].status = "failed";
  core.data.jobs[1].error = "Сервер \"долго\" не отвечает.";
  check_event("failure with an error");
  core.data.tracks.push_back(stored(2));
  core.data.tracks.back()["artworkFile"] = "L2.cover";
  core.page.tracks_changed();
  check_event("a track added");
  // The artwork addresses follow the loopback endpoint once it runs.
  zvk::set_local_media_base("http://127.0.0.1:4321/token/");
  // No tracks_changed call precedes this check, so the moved base alone has to refresh the cached
  // tracks.
  check_event("the endpoint started");
  zvk::set_local_media_base("");
  check_event("the endpoint stopped");
  // A change nobody reported is still caught while the count differs.
  core.data.tracks.erase(core.data.tracks.begin());
  check_event("a track removed, unreported");
  core.data.jobs.erase(core.data.jobs.begin());
  // One job left and one arrives, so the count stays at two while j2 moves to the front. A cache
  // that trusted count or position would send old text.
  core.data.jobs.push_back(dl::Job{"j3", nullptr, "unknown-word", 1e-7, 1, std::nullopt});
  check_event("jobs replaced");
  for (int i = 0; i < 100; ++i) {
    core.data.jobs.assign(1, dl::Job{"k" + std::to_string(i), {{"n", i}}, "queued", 0.0, 0, std::nullopt});
    check_event("a hundred jobs, one at a time");
  }
}

// The highest BANDWIDTH wins, and the later of equals: of 128, 256 and 256 the third is chosen. A
// value that is missing, not a number, negative or above 18446744073709551615 counts as 0, so -5
// ties with 0 and the later line wins. AVERAGE-BANDWIDTH=300 is ignored, which leaves 96 against
// 100. Of two address lines under one tag, the second is taken.
TEST(HlsRules, VariantChoice) {
  struct Case {
    const char* playlist;
    const char* chosen;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=256\nb.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=256\nc.m3u8\n",
       "c.m3u8"},
      {"#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=300,BANDWIDTH=96\nlow\n#EXT-X-STREAM-INF:BANDWIDTH=100\nmid\n", "mid"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=abc\nx\n#EXT-X-STREAM-INF:CODECS=\"a,b\"\ny\n", "y"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=+500\nplus\n#EXT-X-STREAM-INF:BANDWIDTH=400\nfour\n", "plus"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=-5\nneg\n#EXT-X-STREAM-INF:BANDWIDTH=0\nzero\n", "zero"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=18446744073709551616\nbig\n#EXT-X-STREAM-INF:BANDWIDTH=1\none\n", "one"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=18446744073709551615\nmax\n#EXT-X-STREAM-INF:BANDWIDTH=1\none\n", "max"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=9\r\n  first \r\nsecond\r\n", "second"},
      {"#EXT-X-STREAM-INF: BANDWIDTH=9 , X=1\nspaced\n#EXT-X-STREAM-INF:BANDWIDTH=8\nlow\n", "spaced"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=\nempty\n#EXT-X-STREAM-INF:BANDWIDTH=+\nsign\n", "sign"},
      {"#EXT-X-STREAM-INF:BANDWIDTH=5\n\n   \n#comment\n", "Пустой список вариантов HLS."},
  };
  for (const auto& c : cases) {
    auto r = hls::choose_variant(c.playlist);
    EXPECT_EQ(r.ok() ? r.value() : r.error_text(), c.chosen) << c.playlist;
  }
}

// A later map replaces an earlier one, and a map without a URI clears it. The URI ends at the next
// quote, or at the end of the line if there is none, which is how a,URI= becomes an entry. An
// AES-128 key refuses the playlist even after a segment was read, while METHOD=NONE does not.
TEST(HlsRules, MediaPlaylist) {
  struct Case {
    const char* playlist;
    std::vector<std::string> entries;
    const char* error;
  } cases[] = {
      {"#EXTM3U\n#EXTINF:4,\ns1.ts\n#EXTINF:4,\ns2.ts\n#EXT-X-ENDLIST\n", {"s1.ts", "s2.ts"}, nullptr},
      {"#EXT-X-MAP:URI=\"init.mp4\"\ns1.m4s\n", {"init.mp4", "s1.m4s"}, nullptr},
      {"#EXT-X-MAP:BYTERANGE=\"1@0\",URI=\"i.mp4\"\ns\n", {"i.mp4", "s"}, nullptr},
      {"#EXT-X-MAP:URI=\"open\ns\n", {"open", "s"}, nullptr},
      {"#EXT-X-MAP:URI=\"a,URI=\"b\"\ns\n", {"a,URI=", "s"}, nullptr},
      {"#EXT-X-MAP:URI=\"a\"\n#EXT-X-MAP:URI=\"b\"\ns\n", {"b", "s"}, nullptr},
      {"#EXT-X-MAP:URI=\"a\"\n#EXT-X-MAP:BYTERANGE=1\ns\n", {"s"}, nullptr},
      {"#EXT-X-KEY:METHOD=NONE\ns\n", {"s"}, nullptr},
      {"s\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n", {}, "Этот HLS-поток зашифрован и недоступен для скачивания."},
      {"#EXT-X-KEY:METHOD=SAMPLE-AES\n", {}, "Этот HLS-поток зашифрован и недоступен для скачивания."},
      {"#EXTM3U\n#EXT-X-ENDLIST\n", {}, "В HLS-плейлисте нет сегментов."},
      {"", {}, "В HLS-плейлисте нет сегментов."},
  };
  for (const auto& c : cases) {
    auto r = hls::read_media_playlist(c.playlist);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.playlist;
      EXPECT_EQ(r.error_text(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.playlist << r.error_text();
      EXPECT_EQ(r->entries(), c.entries) << c.playlist;
    }
  }
}

// MPEG audio needs 0xFF followed by a byte with its top three bits set: 0xE0 passes, while 0xDF
// has bit 0x20 clear and is refused.
TEST(HlsRules, ContainerRecognition) {
  struct Case {
    // Not a pointer, because the MP4 head starts with zero bytes and needs its length of 12 given.
    // That literal is split after \x18, or the f of ftyp would be read as another hex digit.
    std::string head;
    const char* type;
  } cases[] = {
      {"ID3\x04", "audio/mpeg"},
      {"\xFF\xFB\x90", "audio/mpeg"},
      {"\xFF\xF1\x50", "audio/mpeg"},
      {"\xFF\xE0", "audio/mpeg"},
      {"\xFF\xDF", "Формат HLS-потока (например MPEG-TS) пока не поддерживается."},
      {std::string("\0\0\0\x18"
                   "ftypiso6",
                   12),
       "audio/mp4"},
      {"OggS\0", "audio/ogg"},
      {"\x47\x40\x11\x10", "Формат HLS-потока (например MPEG-TS) пока не поддерживается."},
      {"", "Формат HLS-потока (например MPEG-TS) пока не поддерживается."},
  };
  for (const auto& c : cases) {
    auto r = hls::container_type(c.head);
    EXPECT_EQ(r.ok() ? r.value() : r.error_text(), c.type);
  }
}

TEST(HlsRules, BodyDecoding) {
  EXPECT_EQ(hls::decode_body_text("\xEF\xBB\xBF#EXTM3U", ""), "#EXTM3U");
  // The byte-order mark selects UTF-16LE without a charset in the header.
  EXPECT_EQ(hls::decode_body_text(std::string("\xFF\xFE#\0E\0", 6), ""), "#E");
  EXPECT_EQ(hls::decode_body_text(std::string("\0#\0E", 4), "x; charset=UTF-16BE"), "#E");
  EXPECT_EQ(hls::decode_body_text("a\xE9", "text/plain; charset=latin1"), "a\xC3\xA9");
  // An unknown charset falls back to UTF-8, where a lone E9 is an unfinished sequence and becomes
  // U+FFFD.
  EXPECT_EQ(hls::decode_body_text("a\xE9", "text/plain; charset=nonsense"), "a\xEF\xBF\xBD");
  // A sequence cut short gives one replacement character for its three bytes. On the next line C0
  // cannot start a sequence, so both bytes are replaced separately.
  EXPECT_EQ(zvk::base::utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(zvk::base::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(hls::trim_unicode_space("\xE3\x80\x80 x\xC2\xA0\t"), "x");
}

}  // namespace
