// Desktop notifications through the session's notification server (libnotify). The notifications are
// handed to the server one at a time by a single worker thread shared by every notifier, so the caller
// never waits on the bus and a flood of them never turns into a flood of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell/bridge/notification_request.h"

namespace tovek::shell::bridge {

// Called on the UI thread when the user clicks a notification, with its in-app URL if it had one.
using NotificationClick = std::function<void(std::optional<std::string> url)>;

// Called once, on the notification worker, when the desktop has answered: nothing when the
// notification is shown, else the failure's text (as written in the diagnostic line).
using NotificationDone = std::function<void(std::optional<std::string> failure)>;

struct NotifierIdentity {
  std::string app_name;       // shown by the server as the sender
  std::string desktop_entry;  // the "desktop-entry" hint; empty sends none
  std::string icon;           // the application's icon (a theme name); empty sends none
};

// Notifications waiting for the worker at most; one more fails at once with "busy".
inline constexpr std::size_t kNotificationQueueLimit = 64;

// The identity this build sends notifications as: the desktop entry is the sender identity, unless the
// program runs from a development build directory (where no desktop entry of ours is installed).
NotifierIdentity build_notifier_identity();

class DesktopNotifier {
 public:
  // `handed_over` (optional) runs on the worker once the server has taken it or the
  // attempt failed: from then on a click reaches `on_click`.
  DesktopNotifier(NotifierIdentity identity, NotificationClick on_click, std::function<void()> handed_over = {});

  // Queues `request` for the worker and returns at once; `done` (optional) hears the outcome.
  // Failures are written as "notification failed: <error>" and never retried. Callable from any thread;
  // the title and body are shown as given (clean them first when they come from outside).
  void show(NotificationRequest request, NotificationDone done = {}) const;

 private:
  NotifierIdentity identity_;
  NotificationClick on_click_;
  std::function<void()> handed_over_;
};

}  // namespace tovek::shell::bridge
