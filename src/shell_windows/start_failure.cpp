/*
 * Builds the text for a failed start and shows it in a message box, or writes it to a file in dev
 * builds. Advice on installing the runtime is added by looking for fixed words in the description,
 * so the wording of the engine's errors and of this check must stay in step.
 */
#include "shell_windows/start_failure.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "build_config/build_config.h"
#include "platform/windows/wide_text.h"

namespace tovek::shell_windows {

std::wstring start_failure_text(std::string_view description) {
  // The search is case-sensitive: "the WebView2 runtime could not be started" gets the advice,
  // "the web view could not be created" only the details.
  std::wstring text = L"Tovek could not start.";
  // The runtime, or the loader that finds it: either way what the user can do is install the runtime.
  if (description.find("WebView2 runtime") != std::string_view::npos ||
      description.find("WebView2 loader") != std::string_view::npos) {
    text +=
        L"\n\nTovek shows its window with the Microsoft Edge WebView2 Runtime, which could not be started "
        L"on this computer. Install the Evergreen WebView2 Runtime from Microsoft "
        L"(https://developer.microsoft.com/microsoft-edge/webview2/), then start Tovek again.";
  }
  text += L"\n\nDetails: " + platform::windows_os::to_wide(description);
  return text;
}

void tell_start_failure(std::string_view description) {
  const std::wstring text = start_failure_text(description);
  if constexpr (build_config::kDevProfile) {
    if (const wchar_t* file = _wgetenv(L"TOVEK_TEST_START_FAILURE_FILE"); file != nullptr && *file != L'\0') {
      // Binary mode keeps each line break a single \n.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << platform::windows_os::to_utf8(text);
      return;
    }
  }
  MessageBoxW(nullptr, text.c_str(), L"Tovek", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tovek::shell_windows
