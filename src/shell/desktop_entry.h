// The per-user desktop entry and icon: they give the program its name and icon in the desktop and make
// it the handler of its own link scheme.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovek::shell {

// The entry's text for the program at `exec_path`, launched with the link as its argument.
std::string desktop_entry_text(const std::filesystem::path& exec_path);

// <data dir>/applications/<app id>.desktop and the scalable icon beside the other user icons.
std::filesystem::path desktop_entry_file();
std::filesystem::path icon_file();

// Writes the entry and icon when the entry is missing and makes the program the default handler of
// its scheme. Best effort and silent: a desktop without these still runs the program.
void install_desktop_entry_if_missing();

}  // namespace tovek::shell
