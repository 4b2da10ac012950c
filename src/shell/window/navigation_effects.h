// What the window's decisions start beside their verdict: the system opener, a later navigation of the
// window, or the browser sign-in. Shared by the navigation and new-window decisions.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "policy/navigation.h"
#include "shell/base/shell.h"
#include "url/url.h"

namespace tovek::shell {

// Runs the decision's side effect; none of them blocks or navigates from inside the caller. An effect
// that leaves the program (the system opener, the browser sign-in) is first admitted by the outside
// open budget; `user_gesture` is the engine's word that the user's input started it, and
// `gesture_required` refuses such an effect without a fresh press of the user's. UI thread.
void run_navigation_effect(Shell& shell, const policy::Decision& decision, bool user_gesture,
                           bool gesture_required = false);

// The URL an action asks for, or nullopt when it names none the URL parser accepts.
std::optional<url::Url> navigation_target(WebKitNavigationAction* action);

// Navigates the window "main" to `url` on a later turn of the UI loop, never from inside the caller's
// callback. A missing window or a failed navigation is ignored. Callable from any thread.
void navigate_main(url::Url url);

// What a navigation to the application's sign-in path starts (the navigation itself is always
// cancelled). Until one is set, the navigation is only cancelled. UI thread.
using SignInStarter = std::function<void(Shell& shell, const url::Url& target)>;
void set_sign_in_starter(SignInStarter starter);

}  // namespace tovek::shell
