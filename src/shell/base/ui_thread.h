// Crossing to the UI thread, the one that runs GTK's main loop.
#pragma once

#include <glib.h>

namespace tovek::shell {

// Runs `fn(data)` on the UI thread: at once when the caller is that thread inside the main loop, else
// queued to the loop; `notify` frees `data` afterwards. g_main_context_invoke alone runs the function on
// the calling thread whenever no thread owns the main context (before the loop runs, between a test's
// turns of it), and GTK must only be called from the UI thread.
// Inline: the bridge and the page code, libraries of their own, cross too.
inline void invoke_on_ui_thread(GSourceFunc fn, gpointer data, GDestroyNotify notify = nullptr) {
  if (g_main_context_is_owner(g_main_context_default())) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, fn, data, notify);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, notify);
}

}  // namespace tovek::shell
