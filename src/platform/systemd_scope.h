// A transient scope from the user's systemd manager, over the session bus: the manager's way of handing
// a program a control group subtree of its own.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace tovek::platform {

struct ScopeRequest {
  std::string unit;  // "<name>.scope"
  int pid = 0;       // the process the scope holds
  std::string description;
  // The bus to ask; empty means the session bus. Tests give a private bus of their own.
  std::string bus_address;
  std::chrono::milliseconds timeout{5000};
};

// Asks the manager (org.freedesktop.systemd1) to start the scope with `Delegate=yes`, so that its
// subtree is the user's to divide, and to collect it once it is empty. Nothing is started on the bus
// to answer. A short reason when there is no manager or it refuses; the scope's folder is then found
// from the process's own control group.
std::expected<void, std::string> start_delegated_scope(const ScopeRequest& request);

}  // namespace tovek::platform
