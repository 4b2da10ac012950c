// The desktop entry and icon: they give the program its name and icon in the desktop and make it the
// handler of its own link scheme. An installed program has them from its installer (the package, or
// `cmake --install`); a program run from a build tree writes a per-user entry and icon for itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::shell {

// The class part of the window's WM_CLASS, named by the entry's StartupWMClass so that docks match the
// window to its entry.
inline constexpr std::string_view kWindowClass = "Tovek";

// One argument of an entry's Exec value, quoted as the entry format wants.
std::string quote_exec_argument(std::string_view arg);

// The entry's text for the program at `exec_path` (a bare name is looked up on PATH), launched with the
// link as its argument.
std::string desktop_entry_text(const std::filesystem::path& exec_path);

// The data folder of an installed program (<prefix>/share, holding applications/<app id>.desktop),
// found from the program's path; nothing for a program that is not installed, such as one in a build tree.
std::optional<std::filesystem::path> installed_data_folder(const std::filesystem::path& exec_path);

// The per-user entry, <data dir>/applications/<app id>.desktop (its icon goes beside the user's other
// icons, in <data dir>/icons/hicolor/scalable/apps/).
std::filesystem::path desktop_entry_file();

// Writes (or rewrites) the per-user entry for the program at `exec_path` and its icon, and makes the
// program the default handler of its scheme. The error is a short text without paths.
std::expected<void, std::string> install_desktop_entry(const std::filesystem::path& exec_path);

// install_desktop_entry() for this executable when it is not installed and the entry is missing. Best
// effort and silent: a desktop without these still runs the program.
void install_desktop_entry_if_missing();

}  // namespace tovek::shell
