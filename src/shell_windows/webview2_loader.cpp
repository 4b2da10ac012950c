/*
 * Turns the loader DLL that lies beside the program into one callable function pointer, by loading
 * the module and looking up a single export, and hands back text for the caller to report when
 * either step fails.
 */
#include "shell_windows/webview2_loader.h"

#include <cstdio>

#include "platform/windows/wide_text.h"

namespace tovek::shell_windows {

std::string describe_hresult(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  // Picks the number to look the system text up by: 0x80070002 is of the Win32 facility, so its
  // low 16 bits, 2, are used; a result of another facility is looked up whole.
  const unsigned long win32 =
      HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<unsigned long>(result);
  std::string text = platform::windows_os::describe_error(win32);
  if (text.empty()) return code;
  return text + " (" + code + ")";
}

std::expected<CreateEnvironmentWithOptions, std::string> load_webview2_loader(
    const std::filesystem::path& program_folder) {
  const std::filesystem::path file = program_folder / kWebView2LoaderFile;
  // Only the named file and the system folder: the loader's own imports are system libraries.
  HMODULE module =
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return std::unexpected("the WebView2 loader could not be loaded: " +
                           describe_hresult(HRESULT_FROM_WIN32(GetLastError())));
  }
  FARPROC proc = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (proc == nullptr) {
    return std::unexpected(std::string("the WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions"));
  }
  // The module stays loaded for the life of the process.
  return reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(proc));
}

}  // namespace tovek::shell_windows
