// The program on Windows: single instance, link scheme, device agent, the window "main" with its web
// view, the tray, and the message loop, in the order of the start.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell_windows/tray_icon.h"
#include "shell_windows/web_view.h"

namespace tovek::device {
struct DeviceRegistration;
}

namespace tovek::shell_windows {

inline constexpr std::string_view kStartFailed = "the shell failed to start";

class WindowsShell;

struct ShellOptions {
  std::unique_ptr<WebViewEngine> engine;
  // The command-line arguments after the program name, as UTF-8.
  std::vector<std::string> args;
  // Tells the user why the start failed (a message box in the program); after the diagnostic line.
  std::function<void(std::string_view description)> tell_start_failure;
  // Opens a URL with the system's default handler and returns at once; the system opener when empty.
  std::function<void(std::string url)> open_external;
  // Called on the UI thread once the window is shown, the tray built and deep links listened for.
  std::function<void(WindowsShell&)> on_started;
};

// Runs the program to its end: 0 after the tray's quit, the window's close without a tray, or a hand-off
// to the instance already running; non-zero when the start failed.
int run_windows_shell(ShellOptions options);

// The running program, as the start hands it to `on_started`. Everything but post() is UI thread only.
class WindowsShell {
 public:
  virtual ~WindowsShell() = default;
  // Runs `task` on the UI thread; from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual HWND window() const = 0;
  virtual TrayIcon* tray() = 0;
  virtual const device::DeviceRegistration* device() const = 0;
  virtual const std::filesystem::path& data_folder() const = 0;
};

}  // namespace tovek::shell_windows
