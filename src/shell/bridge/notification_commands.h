// "notify" and "notification_permission": the page's notifications, raised by the shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/bridge/desktop_notifier.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_request.h"

namespace tovek::shell::bridge {

// Hands a checked request to whatever shows it; must return at once and call `done` once, from any
// thread, when the desktop has shown the notification or could not.
using NotificationShower = std::function<void(NotificationRequest request, NotificationDone done)>;

// The refusal "notify" answers when the desktop could not show the notification.
inline constexpr std::string_view kNotificationFailed = "notification_failed";
// The refusal "notify" answers past the rate below: the page fires "error", the desktop sees nothing.
inline constexpr std::string_view kTooManyNotifications = "too_many_notifications";

// How many notifications the pages may raise: at most `limit` in any `window`. Refusals are told in
// one line per burst, a second after its first.
struct NotificationRate {
  std::size_t limit = 10;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
  // Test seam: the clock the window is measured on.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Runs `tick` on the UI thread about once a second until it returns false; the refusals' line is
  // written from it. Each platform's main loop provides one; without it, a burst is told at its first
  // refusal and not counted.
  std::function<void(std::function<bool()> tick)> every_second;
};

// "notify" cleans the page's text, refuses an empty title with "empty_title" and one past `rate` with
// "too_many_notifications", hands the request over
// and answers once the desktop has answered: null when the notification is shown, "notification_failed"
// when it could not be. "notification_permission" answers "granted": the shell keeps no permission of
// its own and never asks the desktop.
// Handlers run on the UI thread.
void register_notification_commands(Dispatcher& dispatcher, InAppResolver resolve, NotificationShower show,
                                    NotificationRate rate = {});

}  // namespace tovek::shell::bridge
