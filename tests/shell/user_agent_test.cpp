/*
 * Checks that the desktop token ends up in the user agent exactly once, appended only when it is
 * not already there as a whole word.
 */
#include "shell/base/user_agent.h"

#include <gtest/gtest.h>

namespace tovek::shell {
namespace {

TEST(UserAgent, TokenAddedOnceAsAWord) {
  constexpr std::string_view token = "TovekDesktop/linux";
  // A tab or an ideographic space bounds a word just as a space does. A longer word that merely
  // contains the token, such as one with X before it or 2 after it, does not count, and an empty
  // agent gets no leading space.
  const std::pair<std::string, std::string> cases[] = {
      {"", "TovekDesktop/linux"},
      {"Mozilla/5.0 Safari/605.1.15", "Mozilla/5.0 Safari/605.1.15 TovekDesktop/linux"},
      {"Mozilla/5.0 TovekDesktop/linux Safari", "Mozilla/5.0 TovekDesktop/linux Safari"},
      {"TovekDesktop/linux", "TovekDesktop/linux"},
      {"A\tTovekDesktop/linux", "A\tTovekDesktop/linux"},
      {"A\xE3\x80\x80TovekDesktop/linux", "A\xE3\x80\x80TovekDesktop/linux"},  // ideographic space
      {"A XTovekDesktop/linux", "A XTovekDesktop/linux TovekDesktop/linux"},
      {"A TovekDesktop/linux2", "A TovekDesktop/linux2 TovekDesktop/linux"},
      {"A TovekDesktop/windows", "A TovekDesktop/windows TovekDesktop/linux"},
  };
  for (const auto& [agent, expected] : cases) EXPECT_EQ(marked_user_agent(agent, token), expected) << agent;
}

}  // namespace
}  // namespace tovek::shell
