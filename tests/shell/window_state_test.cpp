/*
 * Checks the JSON form of the remembered geometry and the store that keeps it in a file. Text that
 * does not give a usable size restores nothing, while a lesser defect costs only the value
 * concerned.
 */
#include "shell/window/window_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovek::shell {
namespace {

TEST(WindowState, RoundTrip) {
  // The position is optional, so a real 0 stays distinct from no position, and x may be negative,
  // as on a monitor to the left of the main one.
  const WindowGeometry cases[] = {
      {1200, 820, 40, 60, false},
      {800, 600, -1500, 0, true},
      {420, 560, std::nullopt, std::nullopt, false},
  };
  for (const WindowGeometry& g : cases) {
    auto back = parse_window_state(serialize_window_state(g));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
  }
  EXPECT_EQ(serialize_window_state({1200, 820, 40, 60, false}),
            R"({"main":{"height":820,"maximized":false,"width":1200,"x":40,"y":60}})");
}

TEST(WindowState, BrokenFilesRestoreNothing) {
  // The last text repeats a key: a parser that kept either value would restore a size, but it is
  // refused like the wrong types, the missing height and the oversized 1e9.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"other":{"width":800,"height":600}})",
      R"({"main":{"width":0,"height":600}})",
      R"({"main":{"width":800}})",
      R"({"main":{"width":"800","height":600}})",
      R"({"main":{"width":1e9,"height":600}})",
      R"({"main":{"width":800,"height":600,"width":900}})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_window_state(text)) << text;
  // A half position is dropped rather than guessed.
  auto g = parse_window_state(R"({"main":{"width":800,"height":600,"x":5}})");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->x);
}

TEST(WindowState, StoreReadsAndWritesItsFile) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "window-state-test";
  const auto file = dir / ".window-state.json";
  std::filesystem::create_directories(dir);
  { std::ofstream(file) << R"({"main":{"height":700,"maximized":true,"width":900,"x":10,"y":20}})"; }
  // The temporary stream above is destroyed with its statement, which flushes and closes the file
  // before the store looks at it.
  WindowStateStore store(file);
  ASSERT_TRUE(store.restored());
  EXPECT_EQ(*store.restored(), (WindowGeometry{900, 700, 10, 20, true}));
  ASSERT_TRUE(store.save());

  std::filesystem::remove(file);
  // A second store is needed, since the first one already holds the geometry it restored.
  WindowStateStore empty(file);
  EXPECT_FALSE(empty.restored());
  ASSERT_TRUE(empty.save());  // nothing known, nothing written
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace tovek::shell
