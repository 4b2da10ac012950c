// What a primary click on the tray icon does to the window.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tovek::shell {

// A hidden, minimized or covered (shown but not active) `window` is brought forward by `show`; the
// active one is hidden. UI thread only.
void toggle_window(GtkWindow* window, const std::function<void()>& show);

}  // namespace tovek::shell
