// The activity window: what the user's Tovek account runs on this computer now, each with a Stop
// button, and the recent lines of the activity record, newest first (read from the same files as
// `tovek --activity`). A small native window, opened from the tray; one at a time.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/translation.h"
#include "device/activity/running_requests.h"

namespace tovek::shell {

inline constexpr const char* kActivityWindowTitle = N_("Tovek activity");

struct ActivitySources {
  // What runs now, oldest first.
  std::function<std::vector<device::activity::RunningRequest>()> running;
  // Stops one request by its id, as the gateway's cancel would.
  std::function<void(const std::string& id)> stop;
  // The folder of the activity record; empty when there is none this run.
  std::filesystem::path record_folder;
  // Waits (off the UI thread) until lines already handed to the record are on disk; may be empty.
  std::function<void()> settle_record;
};

class ActivityWindow {
 public:
  // Shows the window, building it the first time, and brings it forward. UI thread only.
  static void open(const ActivitySources& sources);
  // The open window, or null. UI thread only.
  static ActivityWindow* find();
  // The running list changed: redraw it, and read the record again (a request that ended has a new
  // line). Nothing when the window is not open. UI thread only.
  static void refresh_if_open();

  GtkWindow* gtk_window() const { return window_; }

 private:
  ActivityWindow() = default;
  void build();
  void show_running();
  void read_record();
  void show_record(std::vector<std::string> rows);
  static void on_destroyed(GtkWidget* widget, gpointer self);

  ActivitySources sources_;
  GtkWindow* window_ = nullptr;
  GtkWidget* running_list_ = nullptr;
  GtkWidget* recent_list_ = nullptr;
  // Requests whose Stop was pressed: their rows keep saying so until they have ended.
  std::set<std::string> stopping_;
  // One read of the record at a time; changes meanwhile ask for one more after it. Gone with the window,
  // so that a read that ends after it finds nothing to fill.
  struct ReadState {
    bool in_flight = false;
    bool again = false;
  };
  std::shared_ptr<ReadState> read_state_ = std::make_shared<ReadState>();
};

}  // namespace tovek::shell
