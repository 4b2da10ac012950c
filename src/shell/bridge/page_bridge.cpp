#include "shell/bridge/page_bridge.h"

#include <glib.h>

#include <functional>
#include <utility>

#include "policy/app_paths.h"
#include "shell/bridge/agent_device_commands.h"
#include "shell/bridge/page_script.h"
#include "shell/bridge/web_channel.h"

namespace tovek::shell::bridge {
namespace {

// The only window the bridge is installed in.
constexpr std::string_view kWindowLabel = "main";

}  // namespace

PageBridgeOptions app_page_bridge_options(const url::Url& app_url, NotificationClick on_notification_click,
                                          std::shared_ptr<const device::DeviceRegistration> device) {
  PageBridgeOptions options;
  options.app_origin = app_url.origin();
  options.resolve_in_app = [app_url](std::optional<std::string_view> text) -> std::optional<std::string> {
    auto target = policy::resolve_in_app_target(app_url, text);
    return target ? std::optional<std::string>(target->href()) : std::nullopt;
  };
  options.on_notification_click = std::move(on_notification_click);
  options.device = agent_device_commands(std::move(device));
  return options;
}

std::shared_ptr<Dispatcher> install_page_bridge(WebKitUserContentManager* user_content, PageBridgeOptions options) {
  const std::string script = compose_page_script(options.app_origin);
  const url::Origin app_origin = options.app_origin;
  auto dispatcher = std::make_shared<Dispatcher>(std::move(options.permissions));

  NotificationShower show = std::move(options.show_notification);
  if (!show) {
    auto notifier =
        std::make_shared<DesktopNotifier>(build_notifier_identity(), std::move(options.on_notification_click),
                                          std::move(options.notification_handed_over));
    show = [notifier](NotificationRequest request, NotificationDone done) {
      notifier->show(std::move(request), std::move(done));
    };
  }
  if (!options.notification_rate.every_second) {
    options.notification_rate.every_second = [](std::function<bool()> tick) {
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, 1,
          [](gpointer data) -> gboolean {
            return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          new std::function<bool()>(std::move(tick)),
          [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    };
  }
  register_notification_commands(*dispatcher, std::move(options.resolve_in_app), std::move(show),
                                 std::move(options.notification_rate));
  register_device_commands(*dispatcher, std::move(options.device));

  serve_channel(user_content, app_origin, kWindowLabel, dispatcher);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(user_content, user_script);
  webkit_user_script_unref(user_script);
  return dispatcher;
}

}  // namespace tovek::shell::bridge
