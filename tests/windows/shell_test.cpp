// The Windows program's own parts under Wine, with a stand-in behind the web view (Wine has no WebView2
// runtime) and behind the system opener: the start sequence, the built-in pages, the navigation hooks,
// the link scheme in HKCU, a second start handing its link to the first, the browser sign-in and its
// callback, the tray's menu and its pause reaching the agent, closing into the tray, and the window
// state file read at the start and written again at the end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config/build_config.h"
#include "core/base64url.h"
#include "core/crypto.h"
#include "device/agent.h"
#include "platform/folders.h"
#include "platform/windows/wide_text.h"
#include "shell/window/window_state_record.h"
#include "shell_windows/tray_icon.h"
#include "shell_windows/url_scheme.h"
#include "shell_windows/windows_shell.h"
#include "windows/stand_in_web_view.h"
#include "windows/support.h"

namespace tovek::shell_windows {
namespace {

using platform::windows_os::to_wide;
using windows_test::kPatience;
using windows_test::on_ui;
using windows_test::StandInEngine;
using windows_test::ViewLog;
using namespace std::chrono_literals;

std::wstring registry_text(const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return value;
}

std::filesystem::path this_program() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return path;
}

// Starts tovek.exe, built beside this program, with `args`, and returns its exit code.
DWORD run_tovek(const std::wstring& args) {
  const std::filesystem::path program = this_program().parent_path() / "tovek.exe";
  std::wstring command = L"\"" + program.wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 9999;
  }
  WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kPatience).count()));
  DWORD code = 9998;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Polls a UI-thread condition until it holds: the pause is stored off the UI thread and its mark comes
// back through the message loop, which posts no event the test could wait on.
template <typename F>
bool eventually(WindowsShell& shell, F condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (on_ui(shell, condition)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(WindowsShell, StartsHandsOffLinksSignsInPausesFromTheTrayAndKeepsTheWindowState) {
  auto local = platform::local_app_data_folder();
  ASSERT_TRUE(local.has_value());
  const std::filesystem::path data = *local / std::string(build_config::kAppId);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  const shell::WindowGeometry remembered{900, 700, 40, 30, false};
  windows_test::write_text(data / std::string(shell::kWindowStateFileName), shell::serialize_window_state(remembered));

  auto log = std::make_shared<ViewLog>();
  std::promise<WindowsShell*> started;
  ShellOptions options;
  options.engine = std::make_unique<StandInEngine>(log);
  options.open_external = [log](std::string url) {
    {
      std::lock_guard lock(log->mutex);
      log->opened.push_back(std::move(url));
    }
    log->changed.notify_all();
  };
  options.tell_start_failure = [](std::string_view description) { ADD_FAILURE() << description; };
  options.on_started = [&](WindowsShell& shell) { started.set_value(&shell); };
  std::promise<int> exited;
  std::thread ui([&] { exited.set_value(run_windows_shell(std::move(options))); });
  auto started_future = started.get_future();
  ASSERT_EQ(started_future.wait_for(kPatience), std::future_status::ready);
  WindowsShell& shell = *started_future.get();

  // The start: the splash, then the application's /app; the window shown at its remembered place.
  ASSERT_TRUE(log->wait_for_navigation("http://127.0.0.1:47801/app"));
  {
    std::lock_guard lock(log->mutex);
    ASSERT_GE(log->navigations.size(), 2u);
    EXPECT_EQ(log->navigations[0], "https://tovek.localhost/index.html");
  }
  EXPECT_TRUE(on_ui(shell, [&] { return IsWindowVisible(shell.window()) != FALSE; }));
  const RECT outer = on_ui(shell, [&] {
    RECT r{};
    GetWindowRect(shell.window(), &r);
    return r;
  });
  EXPECT_EQ(outer.left, 40);
  EXPECT_EQ(outer.top, 30);

  // The built-in pages as the web view gets them: decompressed, nonce in place, with their policy.
  auto offline = log->serve_local("https://tovek.localhost/offline.html");
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->content_type, "text/html; charset=utf-8");
  EXPECT_NE(offline->body.find("Tovek can't be reached"), std::string::npos);
  EXPECT_EQ(offline->body.find("__TOVEK_STYLE_NONCE__"), std::string::npos);
  EXPECT_EQ(offline->content_security_policy.rfind("default-src 'self'", 0), 0u) << offline->content_security_policy;
  EXPECT_NE(offline->content_security_policy.find("'sha256-"), std::string::npos);
  EXPECT_FALSE(log->serve_local("https://tovek.localhost/missing.html").has_value());

  // The shared navigation rules behind the web view's hooks (no case here opens the system browser).
  const std::pair<const char*, bool> navigations[] = {
      {"https://tovek.localhost/offline.html", true},
      {"http://127.0.0.1:47801/app/projects", true},
      {"https://payments.example/checkout", true},
      {"about:blank", true},
      {"ftp://files.example/x", false},
  };
  for (const auto& [target, allowed] : navigations) {
    EXPECT_EQ(on_ui(shell, [&] { return log->hooks.navigation_starting(target); }), allowed) << target;
  }
  // A frame loads what the window would, and never starts anything: no opener, no sign-in.
  const std::pair<const char*, bool> frame_navigations[] = {
      {"https://payments.example/frame", true}, {"http://127.0.0.1:47801/app/embedded", true},
      {"https://www.tovek.com/pricing", false}, {"http://127.0.0.1:47801/auth/google?next=/x", false},
      {"mailto:someone@example.com", false},
  };
  for (const auto& [target, allowed] : frame_navigations) {
    EXPECT_EQ(on_ui(shell, [&] { return log->hooks.frame_navigation_starting(target); }), allowed) << target;
  }

  // A same-origin window.open goes to the main window instead.
  on_ui(shell, [&] {
    log->hooks.new_window_requested("http://127.0.0.1:47801/app/opened");
    return true;
  });
  EXPECT_TRUE(log->wait_for_navigation("http://127.0.0.1:47801/app/opened"));

  // The link scheme, for this user, opening the program that runs.
  const std::wstring scheme = L"Software\\Classes\\tovek";
  EXPECT_EQ(registry_text(scheme, nullptr), L"URL:Tovek");
  EXPECT_EQ(registry_text(scheme, L"URL Protocol"), L"");
  EXPECT_EQ(registry_text(scheme + L"\\shell\\open\\command", nullptr), scheme_open_command(this_program()));

  // The tray's menu as the system holds it: three items, the pause unmarked on a fresh computer.
  const auto items =
      on_ui(shell, [&] { return shell.tray() ? shell.tray()->menu_items() : std::vector<TrayMenuItem>{}; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].label, "Show Tovek");
  EXPECT_EQ(items[1].id, "pause-device");
  EXPECT_EQ(items[1].label, "Pause Tovek on this computer");
  EXPECT_FALSE(items[1].checked);
  EXPECT_EQ(items[2].id, "quit");
  EXPECT_EQ(items[2].label, "Quit");
  ASSERT_NE(shell.device(), nullptr);

  // A second start hands its link over and ends; the first instance goes to the page it names.
  EXPECT_EQ(run_tovek(L"tovek://open?to=/app/x"), 0u);
  EXPECT_TRUE(log->wait_for_navigation("http://127.0.0.1:47801/app/x"));

  // Outside links go to the system opener and the window stays.
  EXPECT_FALSE(on_ui(shell, [&] { return log->hooks.navigation_starting("https://www.tovek.com/pricing"); }));
  ASSERT_TRUE(log->wait_for_opened(1));
  EXPECT_EQ(log->opened[0], "https://www.tovek.com/pricing");

  // The sign-in goes to the system browser with a challenge; the callback link, handed over by a second
  // start, brings the code and the verifier whose digest the challenge is to the application.
  EXPECT_FALSE(on_ui(
      shell, [&] { return log->hooks.navigation_starting("http://127.0.0.1:47801/auth/google?next=/projects"); }));
  ASSERT_TRUE(log->wait_for_opened(2));
  const std::string browser = log->opened[1];
  const std::string challenge_key = "&app_challenge=";
  ASSERT_EQ(browser.rfind("http://127.0.0.1:47801/auth/google?next=%2Fprojects" + challenge_key, 0), 0u) << browser;
  const auto challenge_at = browser.find(challenge_key) + challenge_key.size();
  const auto challenge_end = browser.find("&app_callback=tovek", challenge_at);
  ASSERT_NE(challenge_end, std::string::npos) << browser;
  EXPECT_EQ(challenge_end + std::string("&app_callback=tovek").size(), browser.size()) << browser;
  const std::string challenge = browser.substr(challenge_at, challenge_end - challenge_at);
  EXPECT_EQ(run_tovek(L"tovek://auth/app-callback?code=abc"), 0u);
  const std::string callback_prefix = "http://127.0.0.1:47801/auth/app-callback?code=abc&verifier=";
  const std::string callback = log->wait_for_navigation_starting_with(callback_prefix);
  ASSERT_FALSE(callback.empty());
  const std::string verifier = callback.substr(callback_prefix.size());
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(core::base64url_encode(core::sha256(core::as_bytes(verifier))), challenge);

  // Pause from the menu reaches the agent, and the mark follows; a second choice undoes it.
  const auto pause_mark = [&] { return shell.tray()->menu_items()[1].checked; };
  PostMessageW(shell.window(), WM_COMMAND, kPauseCommand, 0);
  EXPECT_TRUE(eventually(shell, [&] { return shell.device()->state->paused.load() && pause_mark(); }));
  PostMessageW(shell.window(), WM_COMMAND, kPauseCommand, 0);
  EXPECT_TRUE(eventually(shell, [&] { return !shell.device()->state->paused.load() && !pause_mark(); }));

  // A left click on the icon hides the shown window and shows the hidden one; minimized, it restores.
  PostMessageW(shell.window(), kTrayMessage, 0, WM_LBUTTONUP);
  EXPECT_TRUE(eventually(shell, [&] { return IsWindowVisible(shell.window()) == FALSE; }));
  PostMessageW(shell.window(), kTrayMessage, 0, WM_LBUTTONUP);
  EXPECT_TRUE(eventually(shell, [&] { return IsWindowVisible(shell.window()) != FALSE; }));
  on_ui(shell, [&] { return ShowWindow(shell.window(), SW_MINIMIZE) != FALSE; });
  PostMessageW(shell.window(), kTrayMessage, 0, WM_LBUTTONUP);
  EXPECT_TRUE(eventually(shell, [&] { return IsWindowVisible(shell.window()) != FALSE && !IsIconic(shell.window()); }));

  // Closing while the tray exists only hides the window.
  PostMessageW(shell.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventually(shell, [&] { return IsWindowVisible(shell.window()) == FALSE; }));

  // Moved, then quit from the tray: the program ends with 0 and the file holds the new place.
  on_ui(shell, [&] {
    ShowWindow(shell.window(), SW_SHOW);
    return SetWindowPos(shell.window(), nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER) != FALSE;
  });
  PostMessageW(shell.window(), WM_COMMAND, kQuitCommand, 0);
  auto exit_future = exited.get_future();
  ASSERT_EQ(exit_future.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(exit_future.get(), 0);
  ui.join();
  const auto saved =
      shell::parse_window_state(windows_test::read_text(data / std::string(shell::kWindowStateFileName)));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (shell::WindowGeometry{900, 700, 120, 90, false}));
}

}  // namespace
}  // namespace tovek::shell_windows
