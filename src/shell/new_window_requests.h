// New-window requests (links with a target, window.open): never a second window; the new-window rule
// says where the URL goes instead.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace tovek::shell {

// Answers every new-window request of `view` for the application of `shell`. UI thread; `shell`
// outlives the view.
void decide_new_windows(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
