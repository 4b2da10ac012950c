/*
 * Turns key presses into window commands and steps the page zoom through a fixed table.
 * window_key_for tests F5 first, then requires Ctrl, matching the zoom keys by exact key value and
 * the letters after lowering them. next_zoom_percent keeps no state and relies on the table being
 * in ascending order.
 */
#include "shell/window/window_keys.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>

namespace tovek::shell {
namespace {

// From the smallest zoom the window keeps to the largest.
constexpr std::array<int, 13> kZoomSteps = {kSmallestZoomPercent, 50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 250,
                                            kLargestZoomPercent};

}  // namespace

WindowKey window_key_for(guint keyval, GdkModifierType state) {
  // Drops Caps Lock, Num Lock and mouse button bits, which would make the exact comparisons below
  // fail.
  const auto mods = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  const auto without_shift = static_cast<GdkModifierType>(mods & ~GDK_SHIFT_MASK);
  if (mods == 0 && keyval == GDK_KEY_F5) return WindowKey::reload;
  if (without_shift != GDK_CONTROL_MASK) return WindowKey::none;
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return WindowKey::zoom_in;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: return WindowKey::zoom_out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    // Keypad 0 gives this key value while Num Lock is off.
    case GDK_KEY_KP_Insert: return WindowKey::zoom_reset;
    default: break;
  }
  // Caps Lock gives the capital letter. Ctrl+Shift+R reloads as well, as browsers do; Q and W want Ctrl alone.
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_r: return WindowKey::reload;
    case GDK_KEY_q: return shift ? WindowKey::none : WindowKey::quit;
    case GDK_KEY_w: return shift ? WindowKey::none : WindowKey::close;
    default: return WindowKey::none;
  }
}

int next_zoom_percent(int current, int direction) {
  if (direction == 0) return 100;
  if (direction > 0) {
    // The first step above current: 100 and 105 both give 110, and 300 stays 300.
    const auto* next = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), current);
    return next == kZoomSteps.end() ? kZoomSteps.back() : *next;
  }
  // The first step not below current, so the one before it is strictly smaller: 100 gives 90, 105
  // gives 100, and 30 stays 30.
  const auto* at = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), current);
  return at == kZoomSteps.begin() ? kZoomSteps.front() : *(at - 1);
}

}  // namespace tovek::shell
