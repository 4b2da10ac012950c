#include "core/text.h"

#include <gtest/gtest.h>

namespace tovek::core {
namespace {

TEST(ReplaceAll, ReplacesEachPlaceOnceAndNeverWhatItBroughtIn) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"a \"X\" b \"X\"", "\"X\"", "null", "a null b null"},
      {"aXa", "a", "aa", "aaXaa"},  // the replacement holds `from`: no endless growth
      {"XXX", "XX", "", "X"},
      {"none here", "X", "y", "none here"},
      {"abc", "", "y", "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
  }
}

}  // namespace
}  // namespace tovek::core
