/*
 * Fills the shell's fixed values at construction and guards the pending sign-in and the registered
 * shell with a mutex each.
 */
#include "shell/base/shell.h"

namespace tovek::shell {

// Each of the first three members is built from the one before, in the order the class declares
// them, so that order must stay.
Shell::Shell(url::Url app_url, std::string version_text)
    : app_url_(std::move(app_url)),
      app_origin_(app_url_.origin()),
      app_origin_text_(app_origin_.serialize()),
      version_text_(std::move(version_text)) {}

void Shell::store_sign_in(PendingSignIn pending) {
  std::lock_guard lock(sign_in_mutex_);
  pending_sign_in_ = std::move(pending);
}

std::optional<PendingSignIn> Shell::take_sign_in() {
  std::lock_guard lock(sign_in_mutex_);
  std::optional<PendingSignIn> taken = std::move(pending_sign_in_);
  // A moved-from optional still holds a value: without the reset, a second take would return an
  // emptied sign-in instead of nothing.
  pending_sign_in_.reset();
  return taken;
}

namespace {
std::mutex registry_mutex;
std::shared_ptr<Shell> registry;
}  // namespace

void register_shell(std::shared_ptr<Shell> shell) {
  std::lock_guard lock(registry_mutex);
  registry = std::move(shell);
}

std::shared_ptr<Shell> registered_shell() {
  std::lock_guard lock(registry_mutex);
  return registry;
}

}  // namespace tovek::shell
