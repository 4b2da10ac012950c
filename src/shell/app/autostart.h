// Starting the program at login: an XDG autostart entry, <config dir>/autostart/<app id>.desktop, that
// starts it hidden in the tray (`tovek --background`), so that a paired computer is reachable after a
// restart without the user starting the program by hand.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tovek::shell {

// The entry's place for this user.
std::filesystem::path autostart_entry_file();

// The entry's text for the program at `exec_path`.
std::string autostart_entry_text(const std::filesystem::path& exec_path);

// Whether the entry exists (the user turned it on).
bool autostart_enabled();

// Writes the entry for this executable, or removes it. The error is a short text without paths.
// Blocking (file work).
std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace tovek::shell
