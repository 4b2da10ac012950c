/*
 * Feeds lists of origins into a fresh FrameWindowRefusals and checks its count and the one line it
 * builds from them. Repeats raise the count, but the line names an origin once, in the order of
 * first arrival, and stops at three names before giving the rest as a number.
 */
#include "shell/window/frame_window_refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovek::shell {
namespace {

TEST(FrameWindowRefusals, OneLineCountsTheBurstAndNamesAFewOrigins) {
  const struct {
    std::vector<std::string> origins;
    std::string line;
  } cases[] = {
      {{"https://a.example"}, "refused 1 new window that frames asked for: https://a.example"},
      {{"https://a.example", "https://a.example", "null"},
       "refused 3 new windows that frames asked for: https://a.example and null"},
      {{"https://a.example", "https://b.example", "https://c.example", "https://a.example"},
       "refused 4 new windows that frames asked for: https://a.example, https://b.example and https://c.example"},
      {{"https://a.example", "https://b.example", "https://c.example", "https://d.example", "https://e.example"},
       "refused 5 new windows that frames asked for: https://a.example, https://b.example, https://c.example and 2 "
       "other origins"},
      {{"https://a.example", "https://b.example", "https://c.example", "https://d.example"},
       "refused 4 new windows that frames asked for: https://a.example, https://b.example, https://c.example and 1 "
       "other origin"},
  };
  // Five distinct origins leave 5 - 3 = 2 unnamed, "2 other origins"; four leave 1, and the noun
  // turns singular.
  for (const auto& c : cases) {
    FrameWindowRefusals refusals;
    for (const auto& origin : c.origins) refusals.add(origin);
    EXPECT_EQ(refusals.count(), c.origins.size());
    EXPECT_EQ(refusals.line(), c.line);
  }
}

}  // namespace
}  // namespace tovek::shell
