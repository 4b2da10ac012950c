// The window's geometry on a 1280x800 screen (common on laptops), through the window-state store as
// the program builds its window: the built-in size fits, and a geometry remembered from a larger
// screen comes back on this one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/window/main_window.h"
#include "shell/window/window_state.h"

namespace tovek::shell {
namespace {

bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class WindowFitOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  // A window built as the program builds "main", shown, and its frame's place on the screen.
  GdkRectangle show_with(WindowStateStore& store) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kInitialWidth, kInitialHeight);
    GdkGeometry hints{};
    hints.min_width = kMinimumWidth;
    hints.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    store.attach(GTK_WINDOW(window));
    gtk_widget_show(window);
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    gtk_widget_destroy(window);
    return frame;
  }

  std::filesystem::path state_file() const {
    return std::filesystem::path(std::getenv("HOME")) / "window-fit" / ".window-state.json";
  }

  static void expect_on_screen(const GdkRectangle& frame) {
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    ASSERT_EQ(screen.width, 1280);  // the session's screen as this test asked for it
    ASSERT_EQ(screen.height, 800);
    EXPECT_GE(frame.x, 0);
    EXPECT_GE(frame.y, 0);
    EXPECT_LE(frame.x + frame.width, 1280) << frame.width;
    EXPECT_LE(frame.y + frame.height, 800) << frame.height;
  }
};

TEST_F(WindowFitOnScreen, TheBuiltInSizeFits) {
  WindowStateStore store(state_file());
  ASSERT_FALSE(store.restored());
  const GdkRectangle frame = show_with(store);
  expect_on_screen(frame);
  EXPECT_EQ(frame.width, kInitialWidth);  // only the height had to give
  EXPECT_LT(frame.height, kInitialHeight);
}

TEST_F(WindowFitOnScreen, AGeometryFromALargerScreenComesBackOnThisOne) {
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"main":{"height":1300,"maximized":false,"width":2000,"x":3000,"y":2000}})";
  WindowStateStore store(state_file());
  ASSERT_TRUE(store.restored());
  expect_on_screen(show_with(store));
}

}  // namespace
}  // namespace tovek::shell
