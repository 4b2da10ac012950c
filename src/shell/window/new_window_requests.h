// New-window requests (links with a target, window.open, and the user's Ctrl, Shift or middle click on a
// link, which the web view reports as a navigation with a modifier or button): never a second window;
// the new-window rule says where the URL goes instead.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

#include "shell/base/shell.h"

namespace tovek::shell {

// Whether a navigation is the user's request for a new window: a link the user clicked with the middle
// button, or with Ctrl or Shift held. `modifiers` are GDK modifier bits.
bool is_new_window_click(WebKitNavigationType type, bool user_gesture, unsigned mouse_button, std::uint32_t modifiers);

// Answers every new-window request of `view` for the application of `shell`. UI thread; `shell`
// outlives the view.
void decide_new_windows(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
