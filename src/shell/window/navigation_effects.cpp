/*
 * Carries out what a policy decision starts beyond its verdict. run_navigation_effect drops
 * decisions without a target, asks the outside open budget only about effects that leave the
 * program, then hands the target to the system opener, navigate_main or the sign-in starter. The
 * starter is one slot for the whole process.
 */
#include "shell/window/navigation_effects.h"

#include <memory>
#include <utility>

#include "shell/base/external_opener.h"
#include "shell/base/outside_open_budget.h"
#include "shell/window/main_window.h"

namespace tovek::shell {
namespace {

SignInStarter sign_in_starter;

}  // namespace

void set_sign_in_starter(SignInStarter starter) { sign_in_starter = std::move(starter); }

void run_navigation_effect(Shell& shell, const policy::Decision& decision, bool user_gesture, bool gesture_required) {
  if (!decision.target) return;
  const bool leaves =
      decision.effect == policy::SideEffect::open_external || decision.effect == policy::SideEffect::start_sign_in;
  if (leaves && !admit_outside_open(user_gesture, gesture_required)) return;
  switch (decision.effect) {
    case policy::SideEffect::none: break;
    case policy::SideEffect::open_external: open_external(decision.target->href()); break;
    case policy::SideEffect::navigate_main: navigate_main(*decision.target); break;
    case policy::SideEffect::start_sign_in:
      // Calling an empty std::function throws, hence the test.
      if (sign_in_starter) sign_in_starter(shell, *decision.target);
      break;
  }
}

std::optional<url::Url> navigation_target(WebKitNavigationAction* action) {
  if (action == nullptr) return std::nullopt;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return std::nullopt;
  return url::parse(uri);
}

void navigate_main(url::Url url) {
  // Always a later turn of the loop: the caller may be the web view's own navigation callback.
  auto* pending = new url::Url(std::move(url));
  // The window is looked up when the callback runs, not here, since it may have closed by then.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Takes the heap copy back first, so it is freed whether or not a window is found.
        std::unique_ptr<url::Url> target(static_cast<url::Url*>(data));
        if (MainWindow* window = MainWindow::find()) (void)window->load(*target);
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

}  // namespace tovek::shell
