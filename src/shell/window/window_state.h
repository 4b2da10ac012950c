// The remembered geometry of the window "main": size, position and maximized state, and the page zoom the
// user chose with the window's keys, kept in
// ".window-state.json" in the data folder, read when the window is built and written when the program ends.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window/window_state_record.h"

namespace tovek::shell {

// The window's first size, and the least it can be made (remembered geometry is held to it too).
inline constexpr int kInitialWidth = 1200;
inline constexpr int kInitialHeight = 820;
inline constexpr int kMinimumWidth = 420;
inline constexpr int kMinimumHeight = 560;

class WindowStateStore {
 public:
  // Reads `file` when it exists; a missing or broken file gives nothing to restore.
  explicit WindowStateStore(std::filesystem::path file);

  // The folder-resolved default: <data folder>/.window-state.json.
  static std::filesystem::path default_file();

  const std::optional<WindowGeometry>& restored() const { return restored_; }
  const std::filesystem::path& file() const { return file_; }

  // Applies the restored geometry to `window` (before it is shown), or fits its default size, to the
  // screen it opens on, and follows its later changes.
  void attach(GtkWindow* window);
  // The page zoom to keep with the geometry.
  void set_zoom_percent(int percent);

  // Writes the last known geometry; nothing when no window was ever attached.
  std::expected<void, std::string> save() const;

  // The geometry as last seen (restored one until the window reports its own).
  const std::optional<WindowGeometry>& current() const { return current_; }

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::filesystem::path file_;
  std::optional<WindowGeometry> restored_;
  std::optional<WindowGeometry> current_;
};

}  // namespace tovek::shell
