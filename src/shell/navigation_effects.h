// What the window's decisions start beside their verdict: the system opener, a later navigation of the
// window, or the browser sign-in. Shared by the navigation and new-window decisions.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "policy/navigation.h"
#include "shell/shell.h"
#include "url/url.h"

namespace tovek::shell {

// Runs the decision's side effect; none of them blocks or navigates from inside the caller. UI thread.
void run_navigation_effect(Shell& shell, const policy::Decision& decision);

// The URL an action asks for, or nullopt when it names none the URL parser accepts.
std::optional<url::Url> navigation_target(WebKitNavigationAction* action);

}  // namespace tovek::shell
