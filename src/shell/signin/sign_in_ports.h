// What the sign-in and deep-link logic needs from the running shell, passed in so the logic stays free
// of the window and testable with a fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "shell/base/shell.h"
#include "shell/signin/pkce.h"
#include "url/url.h"

namespace tovek::shell {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A callback exactly this long after the start still counts; a moment later does not.
inline constexpr std::chrono::seconds kSignInValidity{600};

struct SignInPorts {
  // The pending slot of the shell state: store replaces, take empties.
  std::function<void(PendingSignIn)> store_pending;
  std::function<std::optional<PendingSignIn>()> take_pending;
  // Monotonic time; the steady clock when empty.
  SteadyClock clock;
  // Randomness for the verifier; the system generator when empty.
  RandomSource random;
  // Window and opener operations; each returns at once.
  std::function<void(const url::Url&)> open_external;
  std::function<void(const url::Url&)> navigate_main;
};

// Ports bound to the shell state, with the real clock and generator; the window operations are the
// caller's to fill. Inline so that this library needs nothing of the shell's own.
inline SignInPorts shell_sign_in_ports(Shell& shell) {
  SignInPorts ports;
  ports.store_pending = [&shell](PendingSignIn pending) { shell.store_sign_in(std::move(pending)); };
  ports.take_pending = [&shell] { return shell.take_sign_in(); };
  return ports;
}

inline std::chrono::steady_clock::time_point now_of(const SignInPorts& ports) {
  return ports.clock ? ports.clock() : std::chrono::steady_clock::now();
}

}  // namespace tovek::shell
