/*
 * Carries one window's geometry from one run to the next. The constructor reads the file into
 * restored_ and current_, attach fits that geometry to the screen and connects two signal
 * handlers, and these keep current_ up to date until save writes it. restored_ stays as it was
 * read, while current_ is what gets saved.
 */
#include "shell/window/window_state.h"

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <limits>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "shell/window/window_fit.h"

namespace tovek::shell {

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  restored_ = parse_window_state(text);
  current_ = restored_;
}

std::filesystem::path WindowStateStore::default_file() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(build_config::kAppId) /
         std::string(kWindowStateFileName);
}

void WindowStateStore::attach(GtkWindow* window) {
  // Whatever was remembered or built in, the window opens where this screen can show it.
  const std::vector<ScreenRect> areas = monitor_work_areas(gtk_widget_get_display(GTK_WIDGET(window)));
  const WindowSize minimum{kMinimumWidth, kMinimumHeight};
  if (restored_) {
    const WindowGeometry fitted = fit_restored(*restored_, areas, minimum);
    gtk_window_set_default_size(window, fitted.width, fitted.height);
    if (fitted.x && fitted.y) gtk_window_move(window, *fitted.x, *fitted.y);
    if (fitted.maximized) gtk_window_maximize(window);
    // Set here so that a save before the first configure event writes the fitted geometry.
    current_ = fitted;
  } else {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    // With no monitor known there is nothing to fit to, and the window keeps its own default size.
    if (!areas.empty()) {
      const WindowSize fitted = fit_size({width, height}, areas.front(), minimum);
      width = fitted.width;
      height = fitted.height;
      gtk_window_set_default_size(window, width, height);
    }
    current_ = WindowGeometry{width, height, std::nullopt, std::nullopt, false};
  }
  if (restored_) current_->zoom_percent = restored_->zoom_percent;
  // Both handlers get a plain pointer to this store, so it must stay at this address for as long
  // as the window can emit these signals.
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
}

gboolean WindowStateStore::on_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* store = static_cast<WindowStateStore*>(self);
  if (!store->current_) store->current_ = WindowGeometry{};
  // A maximized window keeps the size and position it had before, so that it restores there.
  if (store->current_->maximized) return FALSE;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  // GTK's getters are used rather than the event's values, because their results match what
  // gtk_window_set_default_size and gtk_window_move take at the next start.
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (width > 0 && height > 0) {
    store->current_->width = width;
    store->current_->height = height;
  }
  store->current_->x = x;
  store->current_->y = y;
  // FALSE lets GTK's other handlers see the event too.
  return FALSE;
}

gboolean WindowStateStore::on_window_state(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* store = static_cast<WindowStateStore*>(self);
  if (!store->current_) store->current_ = WindowGeometry{};
  const auto* state = reinterpret_cast<GdkEventWindowState*>(event);
  store->current_->maximized = (state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void WindowStateStore::set_zoom_percent(int percent) {
  // With nothing restored and no window attached this makes a record of size 0x0, which save
  // passes over.
  if (!current_) current_ = WindowGeometry{};
  current_->zoom_percent = percent;
}

std::expected<void, std::string> WindowStateStore::save() const {
  // Having no size yet is not an error: nothing is written, an existing file stays as it is, and
  // the result is success.
  if (!current_ || current_->width <= 0 || current_->height <= 0) return {};
  auto written = core::write_file_atomically(file_, serialize_window_state(*current_));
  if (!written) return std::unexpected(written.error().text);
  return {};
}

}  // namespace tovek::shell
