// Desktop notifications through the session's notification server (libnotify). Each notification is
// handed to the server from a thread of its own, so the caller never waits on the bus.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/bridge/notification_request.h"

namespace tovek::shell::bridge {

// Called on the UI thread when the user clicks a notification, with its in-app URL if it had one.
using NotificationClick = std::function<void(std::optional<std::string> url)>;

// Called once, on the notification's own thread, when the desktop has answered: nothing when the
// notification is shown, else the failure's text (as written in the diagnostic line).
using NotificationDone = std::function<void(std::optional<std::string> failure)>;

struct NotifierIdentity {
  std::string app_name;       // shown by the server as the sender
  std::string desktop_entry;  // the "desktop-entry" hint; empty sends none
};

// The identity this build sends notifications as: the desktop entry is the sender identity, unless the
// program runs from a development build directory (where no desktop entry of ours is installed).
NotifierIdentity build_notifier_identity();

class DesktopNotifier {
 public:
  // `handed_over` (optional) runs on the notification's thread once the server has taken it or the
  // attempt failed: from then on a click reaches `on_click`.
  DesktopNotifier(NotifierIdentity identity, NotificationClick on_click, std::function<void()> handed_over = {});

  // Starts a new thread that shows `request` and returns at once; `done` (optional) hears the outcome.
  // Failures are written as "notification failed: <error>" and never retried. Callable from any thread;
  // the title and body are shown as given (clean them first when they come from outside).
  void show(NotificationRequest request, NotificationDone done = {}) const;

 private:
  NotifierIdentity identity_;
  NotificationClick on_click_;
  std::function<void()> handed_over_;
};

}  // namespace tovek::shell::bridge
