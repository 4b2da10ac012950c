// tovek.exe: the Windows program.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "shell_windows/start_failure.h"
#include "shell_windows/web_view.h"
#include "shell_windows/windows_shell.h"

// Prepares the process, gathers the arguments and the engine, and returns the shell's result as
// the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace tovek::shell_windows;
  // The awareness has to be set before the process makes any window.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // WebView2 calls back on this thread's message loop; it wants a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  ShellOptions options;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Entry 0 is the program's own name, so it is left out.
    for (int i = 1; i < count; ++i) options.args.push_back(tovek::platform::windows_os::to_utf8(argv[i]));
    LocalFree(argv);
  }
  wchar_t program[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
  options.engine = make_webview2_engine(std::filesystem::path(program).parent_path());
  options.tell_start_failure = tell_start_failure;

  const int code = run_windows_shell(std::move(options));
  // Pairs only with a successful CoInitializeEx; S_FALSE, for a thread already initialised, counts
  // as success and needs this call too.
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
