// Sign-in ports over an in-memory slot, a hand-wound clock and recorded window operations.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/signin/sign_in_ports.h"

namespace tovek::shell::testing {

// Backs the sign-in ports with plain fields that a test reads afterwards. ports() returns lambdas
// that capture this, so the FakeShell must outlive the SignInPorts taken from it and must not move
// meanwhile. It leaves random alone; a test that needs chosen bytes sets that itself.
struct FakeShell {
  std::optional<PendingSignIn> slot;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::vector<std::string> opened;
  std::vector<std::string> navigated;

  SignInPorts ports() {
    SignInPorts p;
    p.store_pending = [this](PendingSignIn pending) { slot = std::move(pending); };
    p.take_pending = [this] {
      std::optional<PendingSignIn> taken;
      // Swapping empties the slot; moving from it would leave it engaged.
      taken.swap(slot);
      return taken;
    };
    p.clock = [this] { return now; };
    p.open_external = [this](const url::Url& u) { opened.push_back(u.href()); };
    p.navigate_main = [this](const url::Url& u) { navigated.push_back(u.href()); };
    return p;
  }
};

inline url::Url must_parse(std::string_view text) {
  std::optional<url::Url> u = url::parse(text);
  if (!u) throw std::runtime_error("test URL does not parse: " + std::string(text));
  return *u;
}

}  // namespace tovek::shell::testing
