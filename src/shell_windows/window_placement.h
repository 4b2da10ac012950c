// The window's remembered geometry in Win32 terms: WINDOWPLACEMENT's normal position (the outer frame,
// physical pixels) against the record's inner size in logical pixels.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/window/window_state_record.h"

namespace tovek::shell_windows {

// `frame` is what the window's style adds around the client area (AdjustWindowRectEx of an empty
// rectangle: left and top negative); `dpi` the window's.
shell::WindowGeometry geometry_from_placement(const WINDOWPLACEMENT& placement, const RECT& frame, UINT dpi);
// Hidden, at the remembered place; maximizing waits until the window is shown.
WINDOWPLACEMENT placement_from_geometry(const shell::WindowGeometry& geometry, const RECT& frame, UINT dpi);

// ".window-state.json" in `data_folder`: read (nothing for a missing or broken file) and written whole.
std::optional<shell::WindowGeometry> read_window_state(const std::filesystem::path& data_folder);
std::expected<void, std::string> write_window_state(const std::filesystem::path& data_folder,
                                                    const shell::WindowGeometry& geometry);

}  // namespace tovek::shell_windows
