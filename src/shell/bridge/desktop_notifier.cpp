#include "shell/bridge/desktop_notifier.h"

#include <libnotify/notify.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "shell/base/serial_worker.h"
#include "shell/base/ui_thread.h"

namespace tovek::shell::bridge {
namespace {

// The one thread that talks to the notification server. libnotify keeps one process-wide connection and
// is not documented as thread-safe, so only this thread calls it. Never destroyed: a notification's click
// handler may run until the process ends.
SerialWorker& notification_worker() {
  static auto* worker = new SerialWorker(kNotificationQueueLimit);
  return *worker;
}

std::string executable_dir() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool server_reads_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// Lives as long as the server shows the notification: its click handler may run much later.
struct Shown {
  NotificationClick on_click;
  std::optional<std::string> url;
};

void free_shown(gpointer data) { delete static_cast<Shown*>(data); }

void on_default_action(NotifyNotification*, char*, gpointer data) {
  const auto* shown = static_cast<const Shown*>(data);
  if (!shown->on_click) return;
  // Runs on the UI thread: at once when the bus delivered the click there, else on its next turn.
  invoke_on_ui_thread(
      [](gpointer copy) -> gboolean {
        auto* click = static_cast<Shown*>(copy);
        click->on_click(click->url);
        return G_SOURCE_REMOVE;
      },
      new Shown(*shown), free_shown);
}

void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

// Nothing when the server took the notification, else the failure's text.
std::optional<std::string> show_now(const NotifierIdentity& identity, const NotificationClick& on_click,
                                    NotificationRequest request) {
  if (!notify_is_initted() && !notify_init(identity.app_name.c_str())) return "the notification service is unavailable";
  const std::string body = server_reads_markup() ? escape_markup(request.body) : request.body;
  NotifyNotification* notification = notify_notification_new(request.title.c_str(), body.c_str(),
                                                             identity.icon.empty() ? nullptr : identity.icon.c_str());
  if (!identity.desktop_entry.empty()) {
    notify_notification_set_hint_string(notification, "desktop-entry", identity.desktop_entry.c_str());
  }
  // The server reports the click as the "default" action. Signals from the bus are delivered on the
  // main context, which the UI thread runs, because this thread pushes no context of its own.
  notify_notification_add_action(notification, "default", "Open", on_default_action,
                                 new Shown{on_click, std::move(request.url)}, free_shown);
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  g_autoptr(GError) error = nullptr;
  if (notify_notification_show(notification, &error)) return std::nullopt;
  std::string failure = error != nullptr ? error->message : "the server refused it";
  g_object_unref(notification);
  return failure;
}

}  // namespace

NotifierIdentity build_notifier_identity() {
  const std::string sender = toast_sender_identity(executable_dir(), build_config::kAppId);
  // The icon is installed under the application id, by the package or by the program's own desktop entry.
  return NotifierIdentity{"Tovek", sender == kPowerShellAppId ? std::string() : sender,
                          std::string(build_config::kAppId)};
}

DesktopNotifier::DesktopNotifier(NotifierIdentity identity, NotificationClick on_click,
                                 std::function<void()> handed_over)
    : identity_(std::move(identity)), on_click_(std::move(on_click)), handed_over_(std::move(handed_over)) {}

void DesktopNotifier::show(NotificationRequest request, NotificationDone done) const {
  const bool queued =
      notification_worker().post([identity = identity_, on_click = on_click_, handed_over = handed_over_,
                                  request = std::move(request), done]() mutable {
        std::optional<std::string> failure = show_now(identity, on_click, std::move(request));
        if (failure) core::diag("notification failed: {}", {*failure});
        if (handed_over) handed_over();
        if (done) done(std::move(failure));
      });
  if (!queued) {
    core::diag("notification failed: {}", {"busy"});
    if (done) done("busy");
  }
}

}  // namespace tovek::shell::bridge
