// The per-user desktop entry and icon: they give the program its name and icon in the desktop and make
// it the handler of its own link scheme.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovek::shell {

// The entry's text for the program at `exec_path`, launched with the link as its argument.
std::string desktop_entry_text(const std::filesystem::path& exec_path);

// <data dir>/applications/<app id>.desktop and the scalable icon beside the other user icons.
std::filesystem::path desktop_entry_file();
std::filesystem::path icon_file();

// Writes (or rewrites) the entry for the program at `exec_path` and its icon, and makes the program the
// default handler of its scheme. The error is a short text without paths.
std::expected<void, std::string> install_desktop_entry(const std::filesystem::path& exec_path);

// install_desktop_entry() for this executable when the entry is missing. Best effort and silent: a
// desktop without these still runs the program.
void install_desktop_entry_if_missing();

}  // namespace tovek::shell
