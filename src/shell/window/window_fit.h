// Keeping the window "main" on the screen it opens on: its default size within the monitor's work
// area, and a remembered geometry from another screen brought back where it can be reached.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "shell/window/window_state.h"

namespace tovek::shell {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// Room kept beside the inner size for a window manager's frame (borders and title bar), which is not
// known before the window is shown.
inline constexpr WindowSize kFrameAllowance{16, 48};
// How much of a window must lie on a monitor's work area for it to be seen and dragged there.
inline constexpr WindowSize kUsablePart{160, 120};

// `wanted`, made no larger than `work_area` has room for, and no smaller than `minimum`.
WindowSize fit_size(WindowSize wanted, const ScreenRect& work_area, WindowSize minimum);

// `restored` as it can be shown on monitors with `work_areas` (the primary first; none leaves it as it
// is): its size fitted to the monitor that shows most of it; when no monitor shows a usable part of it,
// moved to the middle of the primary monitor.
WindowGeometry fit_restored(const WindowGeometry& restored, const std::vector<ScreenRect>& work_areas,
                            WindowSize minimum);

// The work areas of `display`'s monitors, the primary first; none without a display.
std::vector<ScreenRect> monitor_work_areas(GdkDisplay* display);

}  // namespace tovek::shell
