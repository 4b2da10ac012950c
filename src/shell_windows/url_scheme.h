// The program's link scheme registered for the current user (HKCU\Software\Classes\<scheme>), so that
// the system hands "tovek:" links to this program file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovek::shell_windows {

// The command the system runs for a link: "<program>" "%1".
std::wstring scheme_open_command(const std::filesystem::path& program);

// Writes the scheme's keys: the URL protocol marker, its name, the icon and the open command. Written at
// every start so that a moved program stays the one that answers.
std::expected<void, std::string> register_url_scheme(std::wstring_view scheme, const std::filesystem::path& program);

}  // namespace tovek::shell_windows
