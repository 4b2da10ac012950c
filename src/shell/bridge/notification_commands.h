// "notify" and "notification_permission": the page's notifications, raised by the shell.
#pragma once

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

// "notify" cleans the page's text, refuses an empty title with "empty_title", hands the request over
// and answers once the desktop has answered: null when the notification is shown, "notification_failed"
// when it could not be. "notification_permission" answers "granted": the shell keeps no permission of
// its own and never asks the desktop.
void register_notification_commands(Dispatcher& dispatcher, InAppResolver resolve, NotificationShower show);

}  // namespace tovek::shell::bridge
