#include "shell/base/outside_open_budget.h"

#include <gtest/gtest.h>

namespace tovek::shell {
namespace {

using namespace std::chrono_literals;

TEST(OutsideOpenBudget, OnePerPressAndFiveAMinuteWithoutOne) {
  OutsideOpenBudget budget;
  const auto t0 = core::RateWindow::Clock::time_point{} + 1000s;
  // The engine's gesture without a press of the user's (a script the program ran) spends nothing.
  EXPECT_FALSE(budget.has_fresh_press());
  EXPECT_FALSE(budget.admit(true, true, t0));

  budget.note_user_input();
  EXPECT_TRUE(budget.admit(true, true, t0));
  EXPECT_FALSE(budget.admit(true, true, t0));  // the same press, a second open
  budget.note_user_input();
  budget.note_user_input();
  EXPECT_TRUE(budget.admit(true, true, t0));  // two presses still make one fresh one
  EXPECT_FALSE(budget.admit(true, true, t0));

  // Without a press, five a minute where that is allowed.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(budget.admit(false, false, t0 + 1s)) << i;
  EXPECT_FALSE(budget.admit(false, false, t0 + 2s));
  EXPECT_FALSE(budget.admit(true, false, t0 + 2s));  // a spent press counts as none
  EXPECT_TRUE(budget.admit(false, false, t0 + 61s));
  EXPECT_EQ(budget.take_refused(), 5u);
}

}  // namespace
}  // namespace tovek::shell
