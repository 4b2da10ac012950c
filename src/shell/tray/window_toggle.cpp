#include "shell/tray/window_toggle.h"

namespace tovek::shell {

void toggle_window(GtkWindow* window, const std::function<void()>& show) {
  if (window == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A window not yet realized has no state to read: it counts as not minimized.
  const bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // A shown window under others is what the user wants to see, not to lose: only the one they are
  // working in goes to the tray.
  if (!gtk_widget_get_visible(widget) || minimized || !gtk_window_is_active(window)) {
    if (show) show();
  } else {
    gtk_widget_hide(widget);
  }
}

}  // namespace tovek::shell
