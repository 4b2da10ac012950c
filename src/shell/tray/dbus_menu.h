// A flat menu exported on the session bus through the com.canonical.dbusmenu interface, which is how
// notification-area hosts read and show an item's menu.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::shell {

struct DbusMenuEntry {
  std::string id;  // the item identifier the owner is told of when the entry is chosen
  std::string label;
  bool checkable = false;
  bool checked = false;
  bool enabled = true;
};

class DbusMenu {
 public:
  // Called on the UI thread with the entry's identifier when a host reports a click on it.
  using Chosen = std::function<void(std::string_view id)>;

  // Exports `entries` (in order, no shortcuts) at `path` on `bus`. The object exists on the
  // bus when this returns. UI thread only.
  static std::expected<std::unique_ptr<DbusMenu>, std::string> export_on(GDBusConnection* bus, const std::string& path,
                                                                         std::vector<DbusMenuEntry> entries,
                                                                         Chosen on_chosen);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Sets a check entry's mark and tells the hosts. Nothing for an unknown or plain entry.
  void set_checked(std::string_view id, bool checked);
  // Makes an entry choosable or not and tells the hosts. Nothing for an unknown entry.
  void set_enabled(std::string_view id, bool enabled);

 private:
  struct Impl;
  explicit DbusMenu(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovek::shell
