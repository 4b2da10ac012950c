// A stand-in for the web view (Wine has no WebView2 runtime): it records where the shell sends it and
// keeps the hooks the shell gave it, so that a test can play the page.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_windows/web_view.h"
#include "shell_windows/windows_shell.h"

namespace tovek::windows_test {

inline constexpr auto kPatience = std::chrono::seconds(60);

// What the stand-in web view was asked to do, for the test thread to wait on.
struct ViewLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> navigations;
  bool visible = false;
  std::vector<std::string> opened;  // what went to the system opener
  shell_windows::WebViewHooks hooks;
  std::function<std::optional<shell_windows::LocalResponse>(std::string_view)> serve_local;

  bool wait_for_opened(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return opened.size() >= count; });
  }

  // The first navigation whose URL begins with `prefix`, once there is one; empty after the wait.
  std::string wait_for_navigation_starting_with(const std::string& prefix) {
    std::unique_lock lock(mutex);
    std::string found;
    changed.wait_for(lock, kPatience, [&] {
      for (const auto& n : navigations) {
        if (n.rfind(prefix, 0) == 0) found = n;
      }
      return !found.empty();
    });
    return found;
  }

  bool wait_for_navigation(const std::string& url) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, kPatience, [&] { return std::find(navigations.begin(), navigations.end(), url) != navigations.end(); });
  }
};

class StandInView final : public shell_windows::WebView {
 public:
  explicit StandInView(std::shared_ptr<ViewLog> log) : log_(std::move(log)) {}
  void navigate(std::string_view url) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->navigations.emplace_back(url);
    }
    log_->changed.notify_all();
  }
  void set_bounds(const RECT&) override {}
  void set_visible(bool visible) override {
    std::lock_guard lock(log_->mutex);
    log_->visible = visible;
  }

 private:
  std::shared_ptr<ViewLog> log_;
};

class StandInEngine final : public shell_windows::WebViewEngine {
 public:
  explicit StandInEngine(std::shared_ptr<ViewLog> log) : log_(std::move(log)) {}
  void prepare(const std::filesystem::path&, std::function<void(std::expected<void, std::string>)> done) override {
    done({});
  }
  void create(HWND, shell_windows::WebViewSetup setup,
              std::function<void(shell_windows::WebViewResult)> done) override {
    EXPECT_NE(setup.page_script.find("__TOVEK_DESKTOP__"), std::string::npos);
    EXPECT_EQ(setup.user_agent_token, "TovekDesktop/windows");
    {
      std::lock_guard lock(log_->mutex);
      log_->hooks = setup.hooks;
      log_->serve_local = setup.serve_local;
    }
    done(std::make_unique<StandInView>(log_));
  }

 private:
  std::shared_ptr<ViewLog> log_;
};

// Runs `query` on the shell's UI thread and returns its value.
template <typename F>
auto on_ui(shell_windows::WindowsShell& shell, F query) -> decltype(query()) {
  std::promise<decltype(query())> answer;
  auto future = answer.get_future();
  shell.post([&] { answer.set_value(query()); });
  EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  return future.get();
}

}  // namespace tovek::windows_test

namespace tovek::windows_test {

// The shell run on a thread of its own, as the program runs it, with the stand-in behind the web view.
class RunningShell {
 public:
  explicit RunningShell(std::shared_ptr<ViewLog> log, std::vector<std::string> args = {}) {
    shell_windows::ShellOptions options;
    options.args = std::move(args);
    options.engine = std::make_unique<StandInEngine>(log);
    options.tell_start_failure = [](std::string_view description) { ADD_FAILURE() << description; };
    options.open_external = [log](std::string url) {
      {
        std::lock_guard lock(log->mutex);
        log->opened.push_back(std::move(url));
      }
      log->changed.notify_all();
    };
    options.on_started = [this](shell_windows::WindowsShell& shell) { started_.set_value(&shell); };
    ui_ = std::thread([this, options = std::move(options)]() mutable {
      exited_.set_value(shell_windows::run_windows_shell(std::move(options)));
    });
    auto started = started_.get_future();
    if (started.wait_for(kPatience) == std::future_status::ready) shell_ = started.get();
  }
  ~RunningShell() {
    if (ui_.joinable()) quit();
  }

  // Null when the start did not finish.
  shell_windows::WindowsShell* shell() const { return shell_; }

  // The tray's quit; the program's exit code.
  int quit() {
    if (shell_ != nullptr) PostMessageW(shell_->window(), WM_COMMAND, shell_windows::kQuitCommand, 0);
    auto exited = exited_.get_future();
    const int code = exited.wait_for(kPatience) == std::future_status::ready ? exited.get() : -1;
    ui_.join();
    return code;
  }

 private:
  std::promise<shell_windows::WindowsShell*> started_;
  std::promise<int> exited_;
  shell_windows::WindowsShell* shell_ = nullptr;
  std::thread ui_;
};

}  // namespace tovek::windows_test
