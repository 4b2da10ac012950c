#include "core/rate_window.h"

#include <gtest/gtest.h>

namespace tovek::core {
namespace {

using namespace std::chrono_literals;

TEST(RateWindow, AdmitsTheLimitInAnyWindowAndCountsTheRest) {
  RateWindow window(3, 60s);
  const auto t0 = RateWindow::Clock::time_point{} + 1000s;
  EXPECT_TRUE(window.admit(t0));
  EXPECT_TRUE(window.admit(t0 + 10s));
  EXPECT_TRUE(window.admit(t0 + 20s));
  EXPECT_FALSE(window.admit(t0 + 59s));
  EXPECT_FALSE(window.admit(t0 + 59s));
  window.refuse();
  EXPECT_EQ(window.take_refused(), 3u);
  EXPECT_EQ(window.take_refused(), 0u);
  // The first event leaves the window a minute after it: one more fits, not two.
  EXPECT_TRUE(window.admit(t0 + 60s));
  EXPECT_FALSE(window.admit(t0 + 61s));
  EXPECT_TRUE(window.admit(t0 + 70s));
}

}  // namespace
}  // namespace tovek::core
