// "notify" and "notification_permission": the page's notifications, raised by the shell.
#pragma once

#include <functional>

#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_request.h"

namespace tovek::shell::bridge {

// Hands a checked request to whatever shows it; must return at once.
using NotificationShower = std::function<void(NotificationRequest request)>;

// "notify" cleans the page's text, refuses an empty title with "empty_title", hands the request over
// and answers null at once; the page learns nothing of the notification's fate. "notification_permission"
// answers "granted": the shell keeps no permission of its own and never asks the desktop.
void register_notification_commands(Dispatcher& dispatcher, InAppResolver resolve, NotificationShower show);

}  // namespace tovek::shell::bridge
