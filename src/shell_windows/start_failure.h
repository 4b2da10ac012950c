// What the user is told when the program cannot start: a message box, since a windowed program's
// diagnostic line is seen by no one.
#pragma once

#include <string>
#include <string_view>

namespace tovek::shell_windows {

// The message box text: the error, and where to get the WebView2 runtime when it is the runtime that
// could not be started.
std::wstring start_failure_text(std::string_view description);

// Shows it. Dev builds write it to the file named by TOVEK_TEST_START_FAILURE_FILE instead, when set, so
// that the tests see it without a desktop.
void tell_start_failure(std::string_view description);

}  // namespace tovek::shell_windows
