#include "app/deeplink/links.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dl = zvk::deeplink;
using dl::PathCheck;

namespace {

struct PathCase {
  const char* url;
  std::optional<std::string> path;  // the page path built, before the checks
  PathCheck check;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class PagePathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PagePathTable, BuildsAndChecks) {
  const auto& c = GetParam();
  auto url = dl::parse_url(c.url);
  ASSERT_TRUE(url.has_value()) << c.url;
  auto path = dl::page_path(*url);
  EXPECT_EQ(path, c.path) << c.url;
  if (path) EXPECT_EQ(dl::check_page_path(*path), c.check) << *path;
  auto accepted = dl::accepted_page_path(c.url);
  if (c.check == PathCheck::Ok && c.path) {
    EXPECT_EQ(accepted, c.path);
  } else {
    EXPECT_FALSE(accepted.has_value()) << c.url;
  }
}

const std::string k300 = "zvk://search?q=" + repeat('a', 290);  // "/search?q=" + 290 = 300 bytes
const std::string k301 = "zvk://search?q=" + repeat('a', 291);

INSTANTIATE_TEST_SUITE_P(
    Links, PagePathTable,
    ::testing::Values(
        // host and path forms
        PathCase{"zvk://home/", "/home", PathCheck::Ok}, PathCase{"zvk://home", "/home", PathCheck::Ok},
        PathCase{"zvk://search/?q=abc", "/search?q=abc", PathCheck::Ok},
        PathCase{"zvk://search?q=abc", "/search?q=abc", PathCheck::Ok},
        PathCase{"zvk://search?", "/search?", PathCheck::Ok},
        PathCase{"zvk://users/alice/", "/users/alice", PathCheck::Ok},
        PathCase{"zvk://users/alice//", "/users/alice", PathCheck::Ok},
        PathCase{"zvk://users/alice#top", "/users/alice", PathCheck::Ok}, PathCase{"zvk:home", "/home", PathCheck::Ok},
        PathCase{"zvk:///home", "//home", PathCheck::DoubleSlash},
        PathCase{"zvk:/home", "//home", PathCheck::DoubleSlash},
        PathCase{"ZVK://share/abc", "/share/abc", PathCheck::Ok},
        PathCase{"zvk://user:secret@playlist:8080/p1?x=1#f", "/playlist/p1?x=1", PathCheck::Ok},
        // the parser resolves dot segments before the checks see the path
        PathCase{"zvk://home/a/../b", "/home/b", PathCheck::Ok},
        // lengths
        PathCase{k300.c_str(), "/search?q=" + repeat('a', 290), PathCheck::Ok},
        PathCase{k301.c_str(), "/search?q=" + repeat('a', 291), PathCheck::TooLong},
        // the forbidden sequences
        PathCase{"zvk://search?q=a..b", "/search?q=a..b", PathCheck::DotDot},
        PathCase{"zvk://home//x", "/home//x", PathCheck::DoubleSlash},
        // the page name, exactly
        PathCase{"zvk://Home", "/Home", PathCheck::UnknownPage},
        PathCase{"zvk://homepage", "/homepage", PathCheck::UnknownPage},
        PathCase{"zvk://settings", "/settings", PathCheck::UnknownPage},
        PathCase{"zvk:?q=1", "/?q=1", PathCheck::UnknownPage},
        // percent text passes undecoded; a raw space or other byte does not
        PathCase{"zvk://search?q=%D0%BC", "/search?q=%D0%BC", PathCheck::Ok},
        PathCase{"zvk:home page", "/home page", PathCheck::BadCharacter},
        PathCase{"zvk://search?q=a'b", "/search?q=a'b", PathCheck::BadCharacter},
        // the parser percent-encodes what the URL rules say: a space in a
        // query and a non-ASCII letter arrive as percent text
        PathCase{"zvk://search?q=a b", "/search?q=a%20b", PathCheck::Ok},
        PathCase{"zvk://search?q=м", "/search?q=%D0%BC", PathCheck::Ok},
        // another scheme is never a page
        PathCase{"zvkx://home", std::nullopt, PathCheck::Ok}, PathCase{"mailto:home", std::nullopt, PathCheck::Ok}));

TEST(PagePathChecks, RunInOrderOnRawPaths) {
  EXPECT_EQ(dl::check_page_path("/search?q=a b"), PathCheck::BadCharacter);
  EXPECT_EQ(dl::check_page_path("/home/\xD0\xBC"), PathCheck::BadCharacter);
  EXPECT_EQ(dl::check_page_path("/" + std::string(300, '.')), PathCheck::TooLong);
  EXPECT_EQ(dl::check_page_path("/a..//b"), PathCheck::DotDot);
  EXPECT_EQ(dl::check_page_path("//home"), PathCheck::DoubleSlash);
  EXPECT_EQ(dl::check_page_path("/home!"), PathCheck::BadCharacter);
  EXPECT_EQ(dl::check_page_path("/"), PathCheck::UnknownPage);
  for (auto name : dl::kPageNames) {
    EXPECT_EQ(dl::check_page_path("/" + std::string(name)), PathCheck::Ok) << name;
    EXPECT_EQ(dl::check_page_path("/" + std::string(name) + "/x-_.%?=&~:+9"), PathCheck::Ok) << name;
  }
}

TEST(UrlParser, RefusesWhatTheRulesRefuse) {
  for (const char* text : {"", "home", "1zvk://home", "zvk//home", "zvk://ho me/", "zvk://a<b", "zvk://:80/home",
                           "zvk://home:99999", "zvk://home:8a", "https://home/"}) {
    EXPECT_FALSE(dl::parse_url(text).has_value()) << text;
  }
  auto spaced = dl::parse_url("  \tzvk://ho\nme/\r ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->host, "home");
  EXPECT_EQ(spaced->path, "/");
}

// Bytes that are not UTF-8 make no URL, wherever they stand; well-formed
// UTF-8 beside them is percent text as usual.
TEST(UrlParser, RefusesTextThatIsNotUtf8) {
  const std::string cases[] = {
      "zvk://search?q=\xD0",  // a lead byte with nothing after it
      "zvk://search?q=\xFF",  // never a UTF-8 byte
      "zvk://search?q=\xD0\xBC"
      "a\xBC",                            // a lone continuation byte
      "zvk://search?q=\xE0\x80\x80",      // an overlong form
      "zvk://search?q=\xED\xA0\x80",      // a surrogate
      "zvk://search?q=\xF4\x90\x80\x80",  // beyond U+10FFFF
      "zvk://home\xC3/",                  // in the host
      "zvk://users/\xC3\x28",             // in the path
      "zvk:home#\xFF",                    // in the fragment, which is dropped anyway
      "\xFFzvk://home",                   // before the scheme
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(dl::parse_url(text).has_value()) << text;
    EXPECT_FALSE(dl::accepted_page_path(text).has_value()) << text;
  }
  EXPECT_EQ(dl::accepted_page_path("zvk://search?q=\xD0\xBC\xF0\x9F\x8E\xB5"), "/search?q=%D0%BC%F0%9F%8E%B5");
}

struct LinkApp : zvk::test::TestApp {
  LinkApp() { state().manage<dl::PendingLink>(); }
  std::optional<std::string> pending() {
    auto& link = state().get<dl::PendingLink>();
    std::lock_guard lock(link.mutex);
    return link.path;
  }
  std::vector<zvk::Json> navigations() const {
    std::vector<zvk::Json> out;
    for (const auto& [name, payload] : events) {
      if (name == "zvk:navigate") out.push_back(payload);
    }
    return out;
  }
};

std::vector<dl::Url> urls(std::initializer_list<const char*> texts) {
  std::vector<dl::Url> out;
  for (const char* text : texts) out.push_back(*dl::parse_url(text));
  return out;
}

TEST(HandleDeepLinks, SendsEachAcceptedPathInOrderAndKeepsTheLast) {
  LinkApp app;
  dl::handle_deep_links(app, urls({"zvk://search?q=abc", "zvk://Home", "https://home", "zvk://users/alice/"}));
  EXPECT_EQ(app.navigations(), (std::vector<zvk::Json>{"/search?q=abc", "/users/alice"}));
  EXPECT_EQ(app.pending(), "/users/alice");
}

TEST(HandleDeepLinks, RejectedLinksLeaveThePendingPathAlone) {
  LinkApp app;
  dl::handle_deep_links(app, urls({"zvk://library"}));
  dl::handle_deep_links(app, urls({"zvk://search?q=a..b", "zvk:///home"}));
  EXPECT_EQ(app.navigations().size(), 1u);
  EXPECT_EQ(app.pending(), "/library");
}

TEST(NewUrlPayload, OnlyAWholeListOfUrlTextsIsHandled) {
  LinkApp app;
  for (const char* payload : {"{}", "\"zvk://home\"", "[1]", "[\"zvk://home\", \"not a url\"]", "not json"}) {
    dl::handle_new_url_payload(app, payload);
  }
  EXPECT_TRUE(app.navigations().empty());
  dl::handle_new_url_payload(app, R"(["zvk://home/", "zvk://queues"])");
  EXPECT_EQ(app.navigations(), (std::vector<zvk::Json>{"/home", "/queues"}));
  EXPECT_EQ(app.pending(), "/queues");
}

TEST(SecondInstance, OnlyTheProgramAndOneLinkAreALink) {
  struct Case {
    std::vector<std::string> args;
    bool link;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/zvk", "zvk://search?q=abc"}, true},
      {{"/usr/bin/zvk", "ZVK://home"}, true},
      {{"/usr/bin/zvk"}, false},
      {{"/usr/bin/zvk", "zvk://home", "zvk://library"}, false},
      {{"/usr/bin/zvk", "--minimized", "zvk://home"}, false},
      {{"/usr/bin/zvk", "https://example.com/"}, false},
      {{"/usr/bin/zvk", "home"}, false},
  };
  for (const auto& c : cases) {
    LinkApp app;
    dl::on_second_instance(app, c.args, "/tmp");
    if (c.link) {
      ASSERT_EQ(app.events.size(), 1u);
      EXPECT_EQ(app.events[0].first, dl::kNewUrlEvent);
      EXPECT_EQ(app.events[0].second, zvk::Json::array({c.args[1]}));
    } else {
      EXPECT_TRUE(app.events.empty()) << c.args.size();
    }
  }
}

// A second launch with a link that is not UTF-8 sends nothing on (the event's
// JSON could not hold it) and still shows the window.
TEST(SecondInstance, ALinkThatIsNotUtf8IsDropped) {
  for (const char* link : {"zvk://search?q=\xD0", "zvk://search?q=\xFF", "zvk://home/\x80"}) {
    LinkApp app;
    dl::on_second_instance(app, {"/usr/bin/zvk", link}, "/tmp");
    EXPECT_TRUE(app.events.empty()) << link;
    app.args_ = {"/usr/bin/zvk", link, "zvk://home"};
    EXPECT_EQ(dl::current_links(app), (std::vector<std::string>{"zvk://home"}));
  }
}

TEST(CurrentLinks, TakesEveryLinkOfTheLaunchBesideOtherArguments) {
  LinkApp app;
  app.args_ = {"/usr/bin/zvk", "--minimized", "zvk://search?q=abc", "https://x/", "zvk:home"};
  EXPECT_EQ(dl::current_links(app), (std::vector<std::string>{"zvk://search?q=abc", "zvk:home"}));
  app.args_ = {"zvk://home"};  // the program path is never a link
  EXPECT_TRUE(dl::current_links(app).empty());
}

}  // namespace
