// Which key presses the window takes for itself, the zoom's steps, and the zoom kept with the geometry.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "shell/window/window_keys.h"
#include "shell/window/window_state.h"

namespace tovek::shell {
namespace {

TEST(WindowKeys, KeyPressesAndTheirActions) {
  constexpr auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto ctrl_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK);
  // Caps Lock is part of the state GDK reports, so it has to be ignored when the modifiers are
  // compared, or the shortcuts would stop working while it is on.
  const auto ctrl_caps = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_LOCK_MASK);
  struct Case {
    guint keyval;
    GdkModifierType state;
    WindowKey expected;
  };
  // Shift or Caps Lock makes the keyval a capital, so R has to count as r. Shift is allowed with R
  // and with plus, which many layouts type with Shift, but Ctrl+Shift+Q is left to the page. F5
  // counts only without Ctrl, and adding Alt turns a shortcut down.
  const Case cases[] = {
      {GDK_KEY_r, ctrl, WindowKey::reload},
      {GDK_KEY_R, ctrl_caps, WindowKey::reload},
      {GDK_KEY_R, ctrl_shift, WindowKey::reload},
      {GDK_KEY_F5, GdkModifierType(0), WindowKey::reload},
      {GDK_KEY_plus, ctrl_shift, WindowKey::zoom_in},
      {GDK_KEY_equal, ctrl, WindowKey::zoom_in},
      {GDK_KEY_KP_Add, ctrl, WindowKey::zoom_in},
      {GDK_KEY_minus, ctrl, WindowKey::zoom_out},
      {GDK_KEY_KP_Subtract, ctrl, WindowKey::zoom_out},
      {GDK_KEY_0, ctrl, WindowKey::zoom_reset},
      {GDK_KEY_KP_0, ctrl, WindowKey::zoom_reset},
      {GDK_KEY_q, ctrl, WindowKey::quit},
      {GDK_KEY_w, ctrl, WindowKey::close},
      // Not the window's: the page keeps these.
      {GDK_KEY_r, GdkModifierType(0), WindowKey::none},
      {GDK_KEY_F5, ctrl, WindowKey::none},
      {GDK_KEY_q, ctrl_shift, WindowKey::none},
      {GDK_KEY_w, ctrl_alt, WindowKey::none},
      {GDK_KEY_plus, ctrl_alt, WindowKey::none},
      {GDK_KEY_a, ctrl, WindowKey::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_key_for(c.keyval, c.state), c.expected) << gdk_keyval_name(c.keyval) << " " << c.state;
  }
}

TEST(WindowKeys, ZoomSteps) {
  struct Case {
    int from;
    int direction;
    int expected;
  };
  // A step goes to the nearest listed zoom in the given direction, so a value between two steps
  // lands on a neighbour: 115 goes up to 125 or down to 110. At the ends, 300 and 30 stay put, and
  // direction 0 returns to 100 from anywhere.
  const Case cases[] = {{100, 1, 110}, {110, 1, 125},  {100, -1, 90}, {300, 1, 300}, {30, -1, 30},
                        {115, 1, 125}, {115, -1, 110}, {250, 0, 100}, {67, -1, 50}};
  for (const Case& c : cases)
    EXPECT_EQ(next_zoom_percent(c.from, c.direction), c.expected) << c.from << " " << c.direction;
}

TEST(WindowKeys, TheZoomIsKeptWithTheGeometry) {
  // The last value is the zoom in percent. It is written as zoomPercent and has to survive the
  // round trip, since the comparison below covers the whole geometry.
  WindowGeometry zoomed{900, 700, 10, 20, false, 125};
  EXPECT_EQ(serialize_window_state(zoomed),
            R"({"main":{"height":700,"maximized":false,"width":900,"x":10,"y":20,"zoomPercent":125}})");
  EXPECT_EQ(parse_window_state(serialize_window_state(zoomed)), zoomed);
  // A zoom the keys cannot reach is dropped; the geometry stays.
  auto odd = parse_window_state(R"({"main":{"height":700,"maximized":false,"width":900,"zoomPercent":5000}})");
  // Checked fatally because the lines below dereference the optional.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->zoom_percent, 100);
  EXPECT_EQ(odd->width, 900);
}

}  // namespace
}  // namespace tovek::shell
