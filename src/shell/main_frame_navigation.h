// Where the window may go: every navigation the web view asks about is judged by the navigation policy,
// allowed or cancelled, with its side effect started beside the verdict.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/shell.h"

namespace tovek::shell {

// Judges the navigation actions of `view` for the application of `shell`. UI thread; `shell` outlives
// the view.
void decide_navigations(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
