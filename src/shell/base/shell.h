// The shell's shared state: created once at start, before the window, and kept until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "url/url.h"

namespace tovek::shell {

// The title the program's window and its dialogs carry.
inline constexpr std::string_view kWindowTitle = "Tovek";

// A browser sign-in in flight: the secret verifier whose challenge went to the browser, and when it
// started. The verifier is zeroed when dropped.
struct PendingSignIn {
  core::SecretBytes verifier;
  std::chrono::steady_clock::time_point created;
};

class Shell {
 public:
  Shell(url::Url app_url, std::string version_text);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The application URL chosen at start; never changes while the process runs.
  const url::Url& app_url() const { return app_url_; }
  // Its origin: the application origin of every window, navigation, page and sign-in rule.
  const url::Origin& app_origin() const { return app_origin_; }
  // "scheme://host[:port]", as pages see location.origin.
  const std::string& app_origin_text() const { return app_origin_text_; }
  // The build's version as text ("0.1.0").
  const std::string& version_text() const { return version_text_; }

  // The pending browser sign-in. A new one replaces the old; taking empties the slot. The lock is held
  // only for the store or the take.
  void store_sign_in(PendingSignIn pending);
  std::optional<PendingSignIn> take_sign_in();

  // True while the tray icon exists: closing the window then only hides it.
  bool tray_exists() const { return tray_exists_.load(std::memory_order_acquire); }
  void set_tray_exists(bool exists) { tray_exists_.store(exists, std::memory_order_release); }

 private:
  const url::Url app_url_;
  const url::Origin app_origin_;
  const std::string app_origin_text_;
  const std::string version_text_;
  std::mutex sign_in_mutex_;
  std::optional<PendingSignIn> pending_sign_in_;
  std::atomic<bool> tray_exists_{false};
};

// The process-wide shell state, registered once during start. Null before that.
void register_shell(std::shared_ptr<Shell> shell);
std::shared_ptr<Shell> registered_shell();

}  // namespace tovek::shell
