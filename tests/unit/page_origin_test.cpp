/*
 * Checks how page addresses are sorted: one function tells whether an address is on the program's
 * own origin, the other decides whether the main frame loads it, leaves it to the outside or
 * refuses it. Each test walks a table and prints the address on a mismatch, so one wrong row does
 * not hide the rest.
 */
#include "shell/page_origin.h"

#include <gtest/gtest.h>

namespace {

// The host has to match whole. In the accepted rows localhost is followed by nothing, or by a
// slash, a question mark or a hash; a longer name, a port or a user part makes it another origin.
TEST(PageOrigin, OnlyTheProgramsOwnOriginIsAnAppPage) {
  struct Case {
    const char* uri;
    bool app_page;
  } cases[] = {
      {"zvk-app://localhost/", true},
      {"zvk-app://localhost", true},
      {"zvk-app://localhost/share/abc123", true},
      {"zvk-app://localhost?x=1", true},
      {"zvk-app://localhost#top", true},
      {"zvk-app://localhost.example.com/", false},
      {"zvk-app://localhost:8080/", false},
      {"zvk-app://localhostx/", false},
      {"zvk-app://user@localhost/", false},
      {"zvk-app://other/", false},
      {"zvk-media://localhost/", false},
      {"https://localhost/", false},
      {"https://example.com/zvk-app://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zvk::is_app_page(c.uri), c.app_page) << c.uri;
}

// The program's scheme with a foreign host is refused, not opened outside. Web addresses go
// outside even when they point to this machine, and an upper-case scheme counts the same.
TEST(PageOrigin, MainFrameStaysHomeAndWebAddressesGoToTheBrowser) {
  using zvk::Navigation;
  struct Case {
    const char* uri;
    Navigation verdict;
  } cases[] = {
      {"zvk-app://localhost/", Navigation::Allow},
      {"zvk-app://localhost/users/alice", Navigation::Allow},
      {"https://127.0.0.1:8443/", Navigation::OpenOutside},
      {"HTTPS://example.com/a", Navigation::OpenOutside},
      {"http://example.com/", Navigation::OpenOutside},
      {"zvk-app://evil.example/", Navigation::Refuse},
      {"zvk-media://track/1", Navigation::Refuse},
      {"file:///etc/passwd", Navigation::Refuse},
      {"data:text/html,<p>x</p>", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"about:blank", Navigation::Refuse},
      {"mailto:a@b.c", Navigation::Refuse},
      {"", Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(zvk::main_frame_navigation(c.uri), c.verdict) << c.uri;
}

// The flag matters just for the exact text about:srcdoc: a fragment or one more letter is refused
// even with it set. The last two rows show that ordinary addresses keep their usual verdict.
TEST(PageOrigin, InlineFrameMarkupLoadsOnlyWhenTheScriptWritesIt) {
  using zvk::Navigation;
  struct Case {
    const char* uri;
    bool by_script;
    Navigation verdict;
  } cases[] = {
      {"about:srcdoc", true, Navigation::Allow},
      {"about:srcdoc", false, Navigation::Refuse},
      {"about:srcdoc#x", true, Navigation::Refuse},
      {"about:srcdocs", true, Navigation::Refuse},
      {"about:blank", true, Navigation::Refuse},
      {"zvk-app://localhost/", true, Navigation::Allow},
      {"https://example.com/", true, Navigation::OpenOutside},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zvk::main_frame_navigation(c.uri, c.by_script), c.verdict) << c.uri << ' ' << c.by_script;
}

}  // namespace
