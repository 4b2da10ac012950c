#include "core/diagnostics.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovek::core {
namespace {

TEST(Diagnostics, FillReplacesPlaceholdersInOrder) {
  EXPECT_EQ(fill("device req {} refused: {}", {"r1", "bad_sig"}), "device req r1 refused: bad_sig");
  EXPECT_EQ(fill("a {} b {}", {"x"}), "a x b {}");
  EXPECT_EQ(fill("no braces", {"x"}), "no braces");
  EXPECT_EQ(fill("{}{}", {"{}", "y"}), "{}y");
}

TEST(Diagnostics, SinkReceivesWholeLinesFromManyThreads) {
  std::mutex m;
  std::vector<std::string> lines;
  set_diagnostics_sink([&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) diag("thread {} line {}", {std::to_string(t), std::to_string(i)});
    });
  }
  for (auto& th : threads) th.join();
  set_diagnostics_sink({});
  EXPECT_EQ(lines.size(), 200u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("thread ", 0), 0u);
}

TEST(Diagnostics, ClosedStandardErrorIsHarmless) {
  // A windowed start has no standard error: the write must fail quietly, not end the process.
  EXPECT_EXIT(
      {
        ::close(2);
        diag("into the void");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovek::core
