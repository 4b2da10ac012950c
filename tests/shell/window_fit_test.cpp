/*
 * Checks the window's size and position arithmetic on plain rectangles, so no display is needed.
 * fit_size caps a size to a work area without going under the minimum, and fit_restored applies
 * that to a remembered geometry, moving it when too little of it could be reached.
 */
#include "shell/window/window_fit.h"

#include <gtest/gtest.h>

namespace tovek::shell {
namespace {

constexpr WindowSize kMinimum{420, 560};
const ScreenRect kLaptop{0, 0, 1280, 800};
const ScreenRect kPanelledLaptop{0, 32, 1366, 736};  // 1366x768 with a 32 px top bar

TEST(WindowFit, TheDefaultSizeStaysWithinTheWorkArea) {
  struct Case {
    ScreenRect area;
    WindowSize expected;
  };
  // The cap leaves 16 px of the width and 48 px of the height free: 800 - 48 = 752, 736 - 48 =
  // 688, 640 - 16 = 624. In the last row 480 - 48 = 432 is under the minimum, so 560 wins.
  const Case cases[] = {
      {{0, 0, 1600, 1000}, {1200, 820}},  // room enough: the size as built
      {kLaptop, {1200, 752}},
      {kPanelledLaptop, {1200, 688}},
      {{0, 0, 640, 480}, {624, 560}},  // never below the minimum
  };
  for (const Case& c : cases) {
    const WindowSize got = fit_size({1200, 820}, c.area, kMinimum);
    EXPECT_EQ(got.width, c.expected.width) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(got.height, c.expected.height) << c.area.width << "x" << c.area.height;
  }
}

TEST(WindowFit, ARememberedGeometryComesBackWhereItCanBeReached) {
  const ScreenRect right_monitor{1280, 0, 1920, 1080};
  struct Case {
    const char* name;
    WindowGeometry restored;
    std::vector<ScreenRect> areas;
    WindowGeometry expected;
  };
  // A window that has to move is centred, with the 48 px taken off the height first: x = (1280 -
  // 900) / 2 = 190 and y = (800 - 48 - 700) / 2 = 26. The sliver shows 80 by 100 px and is moved;
  // the reachable one shows 380 by 300 px and stays.
  const Case cases[] = {
      {"on screen stays", {900, 700, 100, 50, false}, {kLaptop}, {900, 700, 100, 50, false}},
      {"from a larger monitor, far away", {1200, 820, 3000, 2000, true}, {kLaptop}, {1200, 752, 40, 0, true}},
      {"a sliver on screen is not enough", {900, 700, 1200, 700, false}, {kLaptop}, {900, 700, 190, 26, false}},
      {"above the screen", {900, 700, 100, -690, false}, {kLaptop}, {900, 700, 190, 26, false}},
      {"partly off but reachable stays", {900, 700, 900, 500, false}, {kLaptop}, {900, 700, 900, 500, false}},
      {"on the second monitor stays, sized to it",
       {1900, 1100, 1400, 10, false},
       {kLaptop, right_monitor},
       {1900, 1032, 1400, 10, false}},
      {"the second monitor gone", {900, 700, 1400, 10, false}, {kLaptop}, {900, 700, 190, 26, false}},
      {"no position: only the size",
       {2000, 1400, std::nullopt, std::nullopt, false},
       {kLaptop},
       {1264, 752, std::nullopt, std::nullopt, false}},
      {"no monitor known: as it was", {900, 700, 5000, 5000, false}, {}, {900, 700, 5000, 5000, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_restored(c.restored, c.areas, kMinimum), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovek::shell
