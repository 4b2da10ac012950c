/*
 * Converts between the window placement Win32 keeps and the geometry record, and stores that
 * record in the data folder. Saving and restoring mirror each other: one takes the frame off the
 * outer rectangle and scales down to logical pixels, the other scales up and adds the frame.
 */
#include "shell_windows/window_placement.h"

#include <fstream>
#include <iterator>

#include "core/atomic_file.h"

namespace tovek::shell_windows {
namespace {

constexpr UINT kLogicalDpi = 96;

// A DPI of 0 counts as 96, which leaves sizes unscaled and avoids a division by zero. MulDiv
// rounds to the nearest: 1201 logical at 144 DPI becomes 1802, and 1802 comes back as 1201.
int to_logical(int physical, UINT dpi) { return MulDiv(physical, kLogicalDpi, dpi == 0 ? kLogicalDpi : dpi); }
int to_physical(int logical, UINT dpi) { return MulDiv(logical, dpi == 0 ? kLogicalDpi : dpi, kLogicalDpi); }

}  // namespace

shell::WindowGeometry geometry_from_placement(const WINDOWPLACEMENT& placement, const RECT& frame, UINT dpi) {
  const RECT& outer = placement.rcNormalPosition;
  shell::WindowGeometry geometry;
  // The frame goes before scaling: an outer width of 1816 with a 16 pixel frame at 144 DPI gives
  // 1800, then 1200 logical. The position below stays in physical pixels.
  geometry.width = to_logical((outer.right - outer.left) - (frame.right - frame.left), dpi);
  geometry.height = to_logical((outer.bottom - outer.top) - (frame.bottom - frame.top), dpi);
  geometry.x = outer.left;
  geometry.y = outer.top;
  // Minimized or hidden, the window comes back maximized when it was so before.
  const bool restores_maximized = (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
  geometry.maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                       ((placement.showCmd == SW_SHOWMINIMIZED || placement.showCmd == SW_HIDE) && restores_maximized);
  return geometry;
}

WINDOWPLACEMENT placement_from_geometry(const shell::WindowGeometry& geometry, const RECT& frame, UINT dpi) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  placement.showCmd = SW_HIDE;
  const int left = geometry.x.value_or(0);
  const int top = geometry.y.value_or(0);
  placement.rcNormalPosition.left = left;
  placement.rcNormalPosition.top = top;
  placement.rcNormalPosition.right = left + to_physical(geometry.width, dpi) + (frame.right - frame.left);
  placement.rcNormalPosition.bottom = top + to_physical(geometry.height, dpi) + (frame.bottom - frame.top);
  // showCmd has to stay SW_HIDE, so the flag is what carries the maximized state.
  if (geometry.maximized) placement.flags = WPF_RESTORETOMAXIMIZED;
  return placement;
}

std::optional<shell::WindowGeometry> read_window_state(const std::filesystem::path& data_folder) {
  std::ifstream in(data_folder / std::string(shell::kWindowStateFileName), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return shell::parse_window_state(text);
}

std::expected<void, std::string> write_window_state(const std::filesystem::path& data_folder,
                                                    const shell::WindowGeometry& geometry) {
  std::error_code ec;
  // The error code keeps this call from throwing; whether the record can be stored is decided by
  // the write.
  std::filesystem::create_directories(data_folder, ec);
  auto written = core::write_file_atomically(data_folder / std::string(shell::kWindowStateFileName),
                                             shell::serialize_window_state(geometry));
  if (!written) return std::unexpected(std::string("the window state could not be written"));
  return {};
}

}  // namespace tovek::shell_windows
