// The program's icon in the notification area: an org.kde.StatusNotifierItem object on the session bus,
// registered with the desktop's org.kde.StatusNotifierWatcher, and registered again whenever a watcher
// (re)appears.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovek::shell {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

// One size of the icon: ARGB32 pixels in network byte order, row by row, as hosts expect.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;

  bool operator==(const IconPixmap&) const = default;
};

struct ItemLook {
  std::string id;
  std::string title;
  std::string tooltip;
  std::string tooltip_text;  // the tooltip's second line; empty for none
  std::string icon_name;     // a theme icon name; empty for none
  std::vector<IconPixmap> icon_pixmaps;
  std::string overlay_name;  // drawn over the icon; empty for none
  std::vector<IconPixmap> overlay_pixmaps;
  std::string menu_path;  // the item's com.canonical.dbusmenu object
};

struct ItemEvents {
  // The primary click (a left click, button up, on most hosts).
  std::function<void()> activate;
  // The host asks the item to open its menu at screen position (x, y).
  std::function<void(int x, int y)> context_menu;
  // The watcher took the item (true), or went away or refused it (false, with the reason).
  std::function<void(bool shown, const std::string& reason)> host_changed;
};

class StatusNotifierItem {
 public:
  // Exports the item on `bus` and starts following the watcher; the first registration happens on a
  // later turn of the UI loop. Events arrive on the UI thread. UI thread only.
  static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> export_on(GDBusConnection* bus, ItemLook look,
                                                                                   ItemEvents events);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Change the tooltip's text or the overlay and tell the hosts (nothing when unchanged). UI thread only.
  void set_tooltip_text(const std::string& text);
  void set_overlay(const std::string& name, std::vector<IconPixmap> pixmaps);

 private:
  struct Impl;
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pixmaps of `pixbuf` scaled to the sizes hosts commonly draw; none for a null pixbuf.
std::vector<IconPixmap> icon_pixmaps_of(GdkPixbuf* pixbuf);

}  // namespace tovek::shell
