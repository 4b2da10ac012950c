// Everything pages of the application see and may call, installed on the main window's web view.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "device/agent.h"
#include "shell/bridge/access.h"
#include "shell/bridge/desktop_notifier.h"
#include "shell/bridge/device_commands.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_commands.h"
#include "shell/bridge/notification_request.h"
#include "url/url.h"

namespace tovek::shell::bridge {

struct PageBridgeOptions {
  // The application origin: the page script's bridge and notifications exist only on its pages.
  url::Origin app_origin;
  // Who may call: the build-time default origin, whatever the application URL was overridden to.
  PermissionSet permissions = PermissionSet::for_build();
  // A notification's url to an in-app URL, or nothing.
  InAppResolver resolve_in_app;
  // What a notification click does (bring the window forward on the URL).
  NotificationClick on_notification_click;
  // The device agent's commands; null when the program has no device registration.
  std::shared_ptr<DeviceCommands> device;
  // Shows a notification; empty uses the desktop's notification server.
  NotificationShower show_notification;
  // How many notifications the pages may raise.
  NotificationRate notification_rate;
  // Test seam: runs on the notification worker once the desktop's server has taken it (or refused).
  std::function<void()> notification_handed_over;
};

// The options for the application at `app_url`: its origin for the page script, in-app notification
// targets resolved against it, the build's permission set, and the device agent's commands for
// `device` (null when the agent could not start: the device commands then answer "device_unsupported").
PageBridgeOptions app_page_bridge_options(const url::Url& app_url, NotificationClick on_notification_click,
                                          std::shared_ptr<const device::DeviceRegistration> device = nullptr);

// Adds the page script and the page channel to the top frame of every document of `user_content`, the
// main window's content manager. Call on the UI thread before the first load.
std::shared_ptr<Dispatcher> install_page_bridge(WebKitUserContentManager* user_content, PageBridgeOptions options);

}  // namespace tovek::shell::bridge
