// What a primary click on the tray icon does to the window.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tovek::shell {

// A hidden or minimized `window` is brought forward by `show`; a shown one is hidden. UI thread only.
void toggle_window(GtkWindow* window, const std::function<void()>& show);

}  // namespace tovek::shell
