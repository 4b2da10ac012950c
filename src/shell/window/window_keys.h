// The window's own keys, as in a browser: Ctrl+R and F5 reload, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the
// page, Ctrl+Q quits as the tray's Quit does, Ctrl+W closes the window as its close button does.
#pragma once

#include <gdk/gdk.h>

#include "shell/window/window_state_record.h"  // the zoom range the window keeps

namespace tovek::shell {

enum class WindowKey { none, reload, zoom_in, zoom_out, zoom_reset, quit, close };

// What a key press with `keyval` and the modifier `state` asks of the window. Shift is allowed with the
// zoom keys (plus is a shifted key on many layouts); Alt, Super and the like make it none.
WindowKey window_key_for(guint keyval, GdkModifierType state);

// The page zoom in percent, one step up (direction > 0), down (< 0) or back to 100 (0), along the steps
// browsers use; a value between steps goes to the next one in that direction.
int next_zoom_percent(int current, int direction);

}  // namespace tovek::shell
