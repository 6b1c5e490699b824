/*
 * Checks how a saved window place and size is made usable on the monitors present now, how the
 * first window is placed, and how far the minimum size gives way on small screens. The layouts
 * below hold work areas, with panels already taken off, and the index of the primary monitor. A
 * table of saved and expected states drives the fitting, and each result is fitted a second time
 * to show that it is stable. The last test sends a fitted state through the file and back.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using zvk::MonitorLayout;
using zvk::ScreenArea;
using zvk::WindowState;

// The minimum given to the fitting table and the file test. The first-window and minimum-size
// tests pass 1100×680 instead, so changing these two does not affect them.
constexpr int kMinWidth = 940;
constexpr int kMinHeight = 620;

// One 1920×1080 monitor with a 27-pixel panel at the top.
const MonitorLayout kOne{{{0, 27, 1920, 1053}}, 0};
// A 1920×1080 monitor on the left and a 2560×1440 one on its right.
const MonitorLayout kTwo{{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, 0};
// The same with the right one primary.
const MonitorLayout kTwoRightPrimary{{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, 1};
// Screens smaller than the minimum: 1024×600, and 1366×768 with a 32-pixel panel at the bottom.
const MonitorLayout kSmall{{{0, 0, 1024, 600}}, 0};
// 768 less the 32-pixel panel leaves a height of 736.
const MonitorLayout kLaptop{{{0, 0, 1366, 736}}, 0};
// A small laptop screen beside a large one.
const MonitorLayout kSmallAndLarge{{{0, 0, 1024, 600}, {1024, 0, 2560, 1440}}, 1};

// One row of the fitting table. The states are written as width, height, x, y, whether there is a
// position, and whether the window is maximised, so {1200, 800, 30, 40, true, false} is a 1200×800
// window at 30,40 that is not maximised.
struct FitCase {
  const char* what;
  WindowState saved;
  MonitorLayout monitors;
  WindowState fitted;
};

// GoogleTest prints a parameter through this operator, so a failing row is named by its
// description and not by a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.what; }

// Leaves x and y out when there is no position, as they mean nothing then. Testing only a's flag
// is enough, because the flags have already been found equal.
bool same(const WindowState& a, const WindowState& b) {
  return a.width == b.width && a.height == b.height && a.has_position == b.has_position && a.maximized == b.maximized &&
         (!a.has_position || (a.x == b.x && a.y == b.y));
}

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, MakesTheSavedStateUsable) {
  const FitCase& c = GetParam();
  WindowState got = zvk::fit_window_state(c.saved, c.monitors, kMinWidth, kMinHeight);
  EXPECT_TRUE(same(got, c.fitted)) << c.what << ": " << got.width << "x" << got.height << " at " << got.x << ","
                                   << got.y << (got.has_position ? "" : " (no place)");
  // What is fitted stays as it is when fitted again: nothing unusable is saved back.
  WindowState again = zvk::fit_window_state(got, c.monitors, kMinWidth, kMinHeight);
  EXPECT_TRUE(same(again, got)) << c.what;
}

// Size is settled before place, and the place depends on how much of the top still shows. At x
// 1856, 64 pixels show and the window moves in to 1920 - 1200 = 720; at 1880 only 40 show and it
// is centred on the primary: x (1920 - 1200) / 2 = 360, y 27 + (1053 - 800) / 2 = 153, rounded
// down. Likewise y 17 moves to 27, but y 0, with 27 pixels under the panel, is centred. On the
// right-hand primary, centring adds its origin: 1920 + (2560 - 1200) / 2 = 2600.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FitTable,
    ::testing::Values(
        FitCase{"a window that fits stays", {1200, 800, 30, 40, true, false}, kOne, {1200, 800, 30, 40, true, false}},
        FitCase{"the maximised flag is kept", {1200, 800, 30, 40, true, true}, kOne, {1200, 800, 30, 40, true, true}},
        FitCase{"a huge size is cut to the work area",
                {32767, 32767, 0, 27, true, false},
                kOne,
                {1920, 1053, 0, 27, true, false}},
        FitCase{
            "a huge size without a place", {32767, 32767, 0, 0, false, false}, kOne, {1920, 1053, 0, 0, false, false}},
        FitCase{"the largest int",
                {INT_MAX, INT_MAX, INT_MIN, INT_MIN, true, false},
                kOne,
                {1920, 1053, 0, 27, true, false}},
        FitCase{"a size under the minimum grows to it",
                {300, 200, 10, 40, true, false},
                kOne,
                {940, 620, 10, 40, true, false}},
        FitCase{"far off to the bottom right: centred on the primary",
                {1200, 800, 31072, 31072, true, false},
                kOne,
                {1200, 800, 360, 153, true, false}},
        FitCase{"far off to the top left: centred on the primary",
                {1200, 800, -31072, -31072, true, false},
                kOne,
                {1200, 800, 360, 153, true, false}},
        FitCase{"64 pixels of the top still shown on the right: moved in, buttons and all",
                {1200, 800, 1856, 100, true, false},
                kOne,
                {1200, 800, 720, 100, true, false}},
        FitCase{"the bottom edge below the screen: moved up",
                {1200, 800, 100, 900, true, false},
                kOne,
                {1200, 800, 100, 280, true, false}},
        FitCase{"only 40 pixels shown on the right",
                {1200, 800, 1880, 100, true, false},
                kOne,
                {1200, 800, 360, 153, true, false}},
        FitCase{"the top 10 pixels under the panel: moved below it",
                {1200, 800, 100, 17, true, false},
                kOne,
                {1200, 800, 100, 27, true, false}},
        FitCase{"the title bar under the panel",
                {1200, 800, 100, 0, true, false},
                kOne,
                {1200, 800, 360, 153, true, false}},
        FitCase{"on the larger right monitor, larger than the left one",
                {2400, 1300, 2000, 100, true, false},
                kTwo,
                {2400, 1300, 2000, 100, true, false}},
        FitCase{"that monitor unplugged: onto the primary, cut to it",
                {2400, 1300, 2000, 100, true, false},
                kOne,
                {1920, 1053, 0, 27, true, false}},
        FitCase{"off every monitor: onto the primary one, wherever it is listed",
                {1200, 800, -5000, 200, true, false},
                kTwoRightPrimary,
                {1200, 800, 2600, 320, true, false}},
        FitCase{"across two monitors: shown by the left one",
                {1200, 800, 1500, 100, true, false},
                kTwo,
                {1200, 800, 1500, 100, true, false}},
        FitCase{"the first size on a smaller screen: the screen wins over the minimum",
                {1440, 940, 0, 0, true, false},
                kSmall,
                {1024, 600, 0, 0, true, false}},
        FitCase{"the minimum on a smaller screen, placed off its right: the whole screen",
                {1100, 680, 200, 100, true, false},
                kSmall,
                {1024, 600, 0, 0, true, false}},
        FitCase{"a size under the minimum on a smaller screen grows only to the screen",
                {300, 200, 10, 10, true, false},
                kSmall,
                {940, 600, 10, 0, true, false}},
        FitCase{"above a bottom panel: cut to the work area",
                {1440, 940, 0, 0, true, false},
                kLaptop,
                {1366, 736, 0, 0, true, false}},
        FitCase{"moved from the large monitor to the small one: fitted to the small one",
                {1440, 940, 100, 50, true, false},
                kSmallAndLarge,
                {1024, 600, 0, 0, true, false}},
        FitCase{"no monitor known: as saved",
                {32767, 32767, 31072, 31072, true, false},
                MonitorLayout{},
                {32767, 32767, 31072, 31072, true, false}}));

// The wanted 1440×940 is cut to the primary work area and then centred in it. On kOne that gives x
// (1920 - 1440) / 2 = 240 and y 27 + (940 taken from 1053, halved to 56) = 83. On the large
// monitor of kSmallAndLarge, x is 1024 + 560 = 1584. With no monitor there is nothing to centre
// in, so the state carries no position.
TEST(FirstWindow, TakesTheGivenSizeWhereItFitsElseTheWorkAreaInItsMiddle) {
  struct Case {
    const char* what;
    MonitorLayout monitors;
    WindowState first;
  } cases[] = {
      {"room for it", kOne, {1440, 940, 240, 83, true, false}},
      {"1366×768 with a panel", kLaptop, {1366, 736, 0, 0, true, false}},
      {"1024×600", kSmall, {1024, 600, 0, 0, true, false}},
      {"on the primary monitor, wherever it is listed", kSmallAndLarge, {1440, 940, 1584, 250, true, false}},
      {"no monitor known: the size, placed by the desktop", MonitorLayout{}, {1440, 940, 0, 0, false, false}},
  };
  for (const auto& c : cases) {
    WindowState got = zvk::first_window_state(c.monitors, 1440, 940);
    EXPECT_TRUE(same(got, c.first)) << c.what << ": " << got.width << "x" << got.height << " at " << got.x << ","
                                    << got.y;
    // The next start keeps it as it is.
    EXPECT_TRUE(same(zvk::fit_window_state(got, c.monitors, 1100, 680), got)) << c.what;
  }
}

// The limit follows the small screen even when the primary is large: kSmallAndLarge gives
// 1024×600, so the window can still fit after a move there. Width and height give way separately:
// a 1280×640 area keeps the width of 1100 and lowers only the height, from 680 to 640.
TEST(MinimumWindowSize, GivesWayToTheSmallestWorkArea) {
  EXPECT_EQ(zvk::minimum_window_size(kOne, 1100, 680), (zvk::WindowSize{1100, 680}));
  EXPECT_EQ(zvk::minimum_window_size(kLaptop, 1100, 680), (zvk::WindowSize{1100, 680}));
  EXPECT_EQ(zvk::minimum_window_size(kSmall, 1100, 680), (zvk::WindowSize{1024, 600}));
  EXPECT_EQ(zvk::minimum_window_size(kSmallAndLarge, 1100, 680), (zvk::WindowSize{1024, 600}));
  EXPECT_EQ(zvk::minimum_window_size(MonitorLayout{{{0, 0, 1280, 640}}, 0}, 1100, 680), (zvk::WindowSize{1100, 640}));
  EXPECT_EQ(zvk::minimum_window_size(MonitorLayout{}, 1100, 680), (zvk::WindowSize{1100, 680}));
}

TEST(WindowStateFile, AFittedStateIsWhatTheNextStartReads) {
  // A file of this run's own: another user's left in the shared folder cannot be replaced.
  const std::string file = ::testing::TempDir() + "/window-state-fit-" + std::to_string(::getpid()) + ".json";
  // This state is both oversized and off screen, so it is cut to 1920×1053 and placed at 0,27
  // before it is saved.
  WindowState fitted = zvk::fit_window_state({32767, 32767, 31072, 31072, true, false}, kOne, kMinWidth, kMinHeight);
  zvk::save_window_state(file, "main", fitted);
  auto read = zvk::load_window_state(file, "main");
  // Removed before the assertions, because a failed ASSERT leaves the test at once and the file
  // would stay behind.
  std::remove(file.c_str());
  ASSERT_TRUE(read.has_value());
  // Compared with written-out numbers rather than with fitted, so a wrong fit fails here as well
  // as a wrong save or load.
  EXPECT_TRUE(same(*read, {1920, 1053, 0, 27, true, false}));
}

}  // namespace
