// UTF-8 (the program's text) to and from UTF-16 (the Windows API's text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovek::platform::windows_os {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

// The short lower-case description of a Win32 error code's category ("permission denied", "not found", ...).
std::string describe_error(unsigned long code);

}  // namespace tovek::platform::windows_os
