/*
 * Fits window sizes and positions to the work areas of monitors. monitor_work_areas lists the
 * areas with the primary first, and fit_restored depends on that order when it falls back to the
 * front one. It picks a monitor by overlap and leaves the size to fit_size. No window is changed
 * here; the caller applies the result.
 */
#include "shell/window/window_fit.h"

#include <algorithm>

namespace tovek::shell {
namespace {

// The part of the window at (x, y, size) that lies on `area`.
WindowSize overlap(int x, int y, WindowSize size, const ScreenRect& area) {
  const int width = std::min(x + size.width, area.x + area.width) - std::max(x, area.x);
  const int height = std::min(y + size.height, area.y + area.height) - std::max(y, area.y);
  // The differences are negative where the two do not meet; unclamped, two negative sides would
  // multiply to a positive area in fit_restored.
  return {std::max(width, 0), std::max(height, 0)};
}

}  // namespace

WindowSize fit_size(WindowSize wanted, const ScreenRect& work_area, WindowSize minimum) {
  const int room_width = work_area.width - kFrameAllowance.width;
  const int room_height = work_area.height - kFrameAllowance.height;
  // The minimum is applied last and so wins over the room: a 400x500 area with a minimum of
  // 420x560 gives 420x560.
  return {std::max(std::min(wanted.width, room_width), minimum.width),
          std::max(std::min(wanted.height, room_height), minimum.height)};
}

WindowGeometry fit_restored(const WindowGeometry& restored, const std::vector<ScreenRect>& work_areas,
                            WindowSize minimum) {
  if (work_areas.empty()) return restored;
  WindowGeometry fitted = restored;
  const WindowSize size{restored.width, restored.height};
  if (!restored.x || !restored.y) {
    const WindowSize s = fit_size(size, work_areas.front(), minimum);
    fitted.width = s.width;
    fitted.height = s.height;
    return fitted;
  }

  // The monitor that shows most of the window, and whether what it shows is enough to reach it.
  const ScreenRect* best = nullptr;
  // Starting below zero makes the first area the best even with no overlap, so best is never null
  // here; a tie keeps the earlier area.
  long best_area = -1;
  bool usable = false;
  for (const ScreenRect& area : work_areas) {
    const WindowSize seen = overlap(*restored.x, *restored.y, size, area);
    const long seen_area = static_cast<long>(seen.width) * seen.height;
    if (seen_area > best_area) {
      best_area = seen_area;
      best = &area;
    }
    // A window smaller than the usable part must be seen whole. One 1200 wide at x 1800 shows 120
    // of a 1920 wide area, under the 160 needed.
    if (seen.width >= std::min(size.width, kUsablePart.width) &&
        seen.height >= std::min(size.height, kUsablePart.height)) {
      usable = true;
    }
  }
  const ScreenRect& home = usable ? *best : work_areas.front();
  const WindowSize s = fit_size(size, home, minimum);
  fitted.width = s.width;
  fitted.height = s.height;
  if (!usable) {
    // A 1200x820 window on a 1920x1080 area at 0,0 goes to 360,106; one larger than the area
    // starts at its top left corner.
    fitted.x = home.x + std::max((home.width - s.width) / 2, 0);
    fitted.y = home.y + std::max((home.height - s.height - kFrameAllowance.height) / 2, 0);
  }
  return fitted;
}

std::vector<ScreenRect> monitor_work_areas(GdkDisplay* display) {
  std::vector<ScreenRect> areas;
  if (display == nullptr) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&areas](GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width > 0 && r.height > 0) areas.push_back({r.x, r.y, r.width, r.height});
  };
  if (primary != nullptr) add(primary);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) add(monitor);
  }
  return areas;
}

}  // namespace tovek::shell
