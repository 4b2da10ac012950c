#include "shell/window/agent_presence.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "core/diagnostics.h"
#include "core/translation.h"
#include "device/client/link.h"
#include "shell/base/ui_thread.h"
#include "shell/bridge/desktop_notifier.h"
#include "shell/bridge/notification_request.h"
#include "shell/tray/activity_window.h"
#include "shell/tray/quiet_period.h"
#include "shell/tray/tray_status.h"
#include "shell/window/main_window.h"

namespace tovek::shell {
namespace {

constexpr std::size_t kNoticeWhatLimit = 80;
// Set once the user has been told that closing keeps the program in the tray; kept in the data folder
// so that it is said once, not at every start.
constexpr const char* kCloseNoticeMarker = ".tray-notice-shown";

struct Presence {
  std::shared_ptr<const device::DeviceRegistration> device;
  std::weak_ptr<Tray> tray;
  std::shared_ptr<bridge::DesktopNotifier> notifier;
  std::shared_ptr<bridge::DesktopNotifier> activity_notifier;
  QuietPeriod quiet;
  bool paired = false;
  std::uint64_t started_seen = 0;
  bool refresh_queued = false;
  bool close_notice_given = false;
  GtkWidget* quit_dialog = nullptr;
};

Presence& presence() {
  static Presence p;
  return p;
}

std::vector<device::activity::RunningRequest> running_now() {
  const Presence& p = presence();
  if (!p.device || !p.device->running) return {};
  return p.device->running->list();
}

void notify(const std::shared_ptr<bridge::DesktopNotifier>& notifier, std::string title, std::string body) {
  if (notifier)
    notifier->show(bridge::NotificationRequest{std::move(title), std::move(body), std::nullopt, std::nullopt});
}

void tell_paired() {
  notify(presence().notifier, _("This computer is paired with your Tovek account"),
         // TRANSLATORS: {} is the tray's pause item, as translated.
         core::fill(_("Your Tovek account can now run commands and read and write files on this computer, as this "
                      "user. To stop it, choose \u201c{}\u201d from the Tovek icon in the notification area, or "
                      "forget this computer in Tovek."),
                    {_(kPauseItemLabel.data())}));
}

void tell_working(const device::activity::RunningRequest& first) {
  const std::string what = shortened_for_tray(bridge::clean_text(first.what, kNoticeWhatLimit), kNoticeWhatLimit);
  std::string body;
  if (!what.empty()) {
    if (first.op == "read") {
      // TRANSLATORS: {} is the path of a file.
      body = core::fill(_("Now reading {}."), {what}) + " ";
    } else if (first.op == "write") {
      // TRANSLATORS: {} is the path of a file.
      body = core::fill(_("Now writing {}."), {what}) + " ";
    } else {
      // TRANSLATORS: {} is the command that runs.
      body = core::fill(_("Now: {}."), {what}) + " ";
    }
  }
  // TRANSLATORS: {} is the tray's activity item, as translated.
  body += core::fill(_("See what runs and stop it under \u201c{}\u201d in the Tovek icon's menu."),
                     {_(kActivityItemLabel.data())});
  notify(presence().activity_notifier, _("Your Tovek account is running commands on this computer"), std::move(body));
}

void refresh_now() {
  Presence& p = presence();
  p.refresh_queued = false;
  std::optional<AgentFacts> facts;
  std::vector<device::activity::RunningRequest> running = running_now();
  if (p.device && p.device->state) {
    const device::DeviceState& state = *p.device->state;
    AgentFacts f;
    f.paired = state.paired.load();
    f.paused = state.paused.load();
    f.connected = state.connected.load();
    f.key_unusable = state.key_unusable.load();
    for (const auto& r : running) f.running.push_back(r.what.empty() ? r.op : r.what);
    // A pairing made during this run; a computer paired before the start is not news.
    if (f.paired && !p.paired) tell_paired();
    p.paired = f.paired;
    facts = std::move(f);
  }

  // Counted, not looked for in the list: a request may have started and ended since the last look.
  if (p.device && p.device->running) {
    const std::uint64_t started_total = p.device->running->started_total();
    const bool started = started_total != p.started_seen;
    p.started_seen = started_total;
    if (p.quiet.tell_on_change(!running.empty(), started, QuietPeriod::Clock::now())) {
      if (auto last = p.device->running->last_started()) tell_working(*last);
    }
  }

  if (auto tray = p.tray.lock()) {
    tray->set_status(tray_status_view(facts));
    tray->set_pause_enabled(facts && facts->paired);
  }
  ActivityWindow::refresh_if_open();
  // What ran is gone: nothing is left to ask about.
  if (running.empty() && p.quit_dialog != nullptr) gtk_dialog_response(GTK_DIALOG(p.quit_dialog), GTK_RESPONSE_ACCEPT);
}

// From any thread: one redraw on the UI thread for any number of changes before it runs.
void queue_refresh() {
  invoke_on_ui_thread(
      [](gpointer) -> gboolean {
        Presence& p = presence();
        if (!p.refresh_queued) {
          p.refresh_queued = true;
          g_idle_add(
              [](gpointer) -> gboolean {
                refresh_now();
                return G_SOURCE_REMOVE;
              },
              nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

std::filesystem::path close_notice_marker() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(build_config::kAppId) / kCloseNoticeMarker;
}

void on_closed_to_tray() {
  Presence& p = presence();
  if (p.close_notice_given) return;
  p.close_notice_given = true;
  // The marker is looked at and written off the UI thread.
  std::thread([notifier = p.notifier] {
    const std::filesystem::path marker = close_notice_marker();
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return;
    notify(notifier, _("Tovek keeps running in the notification area"),
           // TRANSLATORS: {} is the tray's Quit item, as translated.
           core::fill(_("Closing the window leaves Tovek running, so that your Tovek account can still reach this "
                        "computer. Choose {} from the Tovek icon's menu to end it."),
                      {_(kQuitItemLabel.data())}));
    (void)core::write_file_atomically(marker, "");
  }).detach();
}

}  // namespace

void open_activity_window() {
  Presence& p = presence();
  if (!p.device || !p.device->state) return;
  ActivitySources sources;
  sources.running = [] { return running_now(); };
  std::weak_ptr<device::client::LinkSlot> slot = p.device->link_slot;
  sources.stop = [slot](const std::string& id) {
    if (auto s = slot.lock()) s->cancel_request(id);
  };
  if (p.device->activity) {
    sources.record_folder = p.device->activity->file().parent_path();
    std::weak_ptr<device::activity::ActivityRecord> record = p.device->activity;
    sources.settle_record = [record] {
      if (auto r = record.lock()) r->flush(std::chrono::seconds(2));
    };
  }
  ActivityWindow::open(sources);
}

void request_quit(GtkApplication* app) {
  Presence& p = presence();
  if (running_now().empty()) {
    g_application_quit(G_APPLICATION(app));
    return;
  }
  if (p.quit_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(p.quit_dialog));
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", _(kQuitQuestion));
  gtk_window_set_title(GTK_WINDOW(dialog), "Tovek");
  // GTK's own button labels, from GTK's catalogue.
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                         g_dgettext("gtk30", "_Quit"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (AtkObject* accessible = gtk_widget_get_accessible(dialog)) atk_object_set_name(accessible, "Tovek");
  p.quit_dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     Presence& pr = presence();
                     pr.quit_dialog = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (response == GTK_RESPONSE_ACCEPT) g_application_quit(G_APPLICATION(data));
                   }),
                   app);
  gtk_window_present(GTK_WINDOW(dialog));
}

void follow_agent(std::shared_ptr<const device::DeviceRegistration> device, std::shared_ptr<Tray> tray) {
  Presence& p = presence();
  p.device = std::move(device);
  p.tray = tray;
  p.notifier = std::make_shared<bridge::DesktopNotifier>(bridge::build_notifier_identity(),
                                                         [](std::optional<std::string>) { show_main_window(); });
  p.activity_notifier = std::make_shared<bridge::DesktopNotifier>(
      bridge::build_notifier_identity(), [](std::optional<std::string>) { open_activity_window(); });
  if (p.device && p.device->state) {
    p.paired = p.device->state->paired.load();
    p.device->state->watch.set(queue_refresh);
    if (p.device->running) p.device->running->set_listener(queue_refresh);
  }
  if (tray) set_close_to_tray_hook(on_closed_to_tray);
  refresh_now();
}

}  // namespace tovek::shell
