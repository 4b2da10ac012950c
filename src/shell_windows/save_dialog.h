// The save dialog a download asks the user with.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

namespace tovek::shell_windows {

// Where the user wants the file, starting at `suggested` (folder and name); nothing when they cancel or
// the dialog cannot be shown. The dialog asks before replacing an existing file. UI thread.
std::optional<std::filesystem::path> ask_where_to_save(HWND owner, const std::filesystem::path& suggested);

}  // namespace tovek::shell_windows
