/*
 * Polls the address of a failed load and loads it again once a server answers. watch_for_return
 * ties one Watch to the view as object data; its timer starts a check on a worker thread, and the
 * result returns to the UI thread, which loads the address or schedules another check after a
 * pause that grows up to a limit. A network that becomes available cuts the pause short. The watch
 * ends when a document after the offline page commits, a new watch replaces it, or the view goes
 * away.
 */
#include "shell/window/offline_return.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tovek::shell {
namespace {

constexpr const char* kWatchKey = "tovek-offline-return";

OfflineReturnTimings timings;
GNetworkMonitor* network_monitor = nullptr;
std::uint64_t last_watch_id = 0;

// What a check needs on its thread, and what its answer needs back on the UI thread.
struct Check {
  std::string uri;
  guint limit_seconds;
  // Weak, because the view may be finalized while the check is still on its worker thread.
  GWeakRef view;
  std::uint64_t watch_id;
  ~Check() { g_weak_ref_clear(&view); }
};

struct Watch {
  WebKitWebView* view = nullptr;
  std::string uri;
  // Tells this watch from an earlier one on the same view, so a late answer to the old one is
  // ignored.
  std::uint64_t id = ++last_watch_id;
  unsigned checks = 0;
  // The offline page's own commit is still to come; the commit after it is another document.
  bool offline_commit_pending = true;
  // At most one of timer and in_flight is set: a check is either waiting or running.
  guint timer = 0;
  GCancellable* in_flight = nullptr;
  GNetworkMonitor* monitor = nullptr;
  gulong load_handler = 0;
  gulong network_handler = 0;

  ~Watch() {
    if (timer != 0) g_source_remove(timer);
    if (in_flight != nullptr) {
      g_cancellable_cancel(in_flight);
      g_object_unref(in_flight);
    }
    // A view being finalized has dropped its handlers already.
    if (load_handler != 0 && g_signal_handler_is_connected(view, load_handler)) {
      g_signal_handler_disconnect(view, load_handler);
    }
    if (network_handler != 0) g_signal_handler_disconnect(monitor, network_handler);
    if (monitor != nullptr) g_object_unref(monitor);
  }
};

Watch* watch_of(WebKitWebView* view) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey)); }

void stop_watching(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kWatchKey, nullptr); }

void check_now(Watch& watch);

void schedule_check(Watch& watch) {
  if (watch.timer != 0 || watch.in_flight != nullptr) return;
  const auto pause = offline_check_pause(timings, watch.checks);
  watch.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        // The source ends with this callback; a stale id would make ~Watch remove it again and
        // schedule_check refuse the next pause.
        w->timer = 0;
        check_now(*w);
        return G_SOURCE_REMOVE;
      },
      &watch, nullptr);
}

// On a worker thread: any HTTP answer, whatever its status, means the server is back.
void run_check(GTask* task, gpointer, gpointer data, GCancellable* cancellable) {
  const auto* check = static_cast<const Check*>(data);
  g_autoptr(SoupSession) session =
      soup_session_new_with_options("timeout", check->limit_seconds, "idle-timeout", check->limit_seconds, nullptr);
  g_autoptr(SoupMessage) message = soup_message_new(SOUP_METHOD_HEAD, check->uri.c_str());
  bool answered = false;
  if (message != nullptr) {
    g_autoptr(GInputStream) body = soup_session_send(session, message, cancellable, nullptr);
    if (body != nullptr) {
      answered = true;
      g_input_stream_close(body, nullptr, nullptr);
    }
  }
  g_task_return_boolean(task, answered);
}

void on_checked(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  const auto* check = static_cast<const Check*>(g_task_get_task_data(task));
  const bool answered = g_task_propagate_boolean(task, nullptr);
  g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&check->view)));
  if (view == nullptr) return;
  Watch* watch = watch_of(view);
  if (watch != nullptr && watch->id == check->watch_id) {
    // Must come before schedule_check, which does nothing while a check is in flight.
    g_clear_object(&watch->in_flight);
    if (answered) {
      // The watch ends with the commit of the application's document; a new failure starts another.
      webkit_web_view_load_uri(view, watch->uri.c_str());
    } else {
      ++watch->checks;
      schedule_check(*watch);
    }
  }
}

void check_now(Watch& watch) {
  if (watch.in_flight != nullptr) return;
  watch.in_flight = g_cancellable_new();
  // The limit is in whole seconds, rounded up and at least 1, since libsoup takes 0 as no timeout:
  // 1500 ms gives 2499 / 1000 = 2.
  auto* check = new Check{watch.uri,
                          static_cast<guint>(std::max<std::int64_t>(1, (timings.check_limit.count() + 999) / 1000)),
                          {},
                          watch.id};
  g_weak_ref_init(&check->view, watch.view);
  g_autoptr(GTask) task = g_task_new(nullptr, watch.in_flight, on_checked, nullptr);
  g_task_set_task_data(task, check, [](gpointer data) { delete static_cast<Check*>(data); });
  g_task_run_in_thread(task, run_check);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* watch = static_cast<Watch*>(data);
  if (watch->offline_commit_pending) {
    watch->offline_commit_pending = false;
    return;
  }
  // Deletes the watch behind `data`, so nothing may use it afterwards.
  stop_watching(view);  // another document is in the window
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (!available) return;
  auto* watch = static_cast<Watch*>(data);
  // Dropping the timer keeps it from starting a second check; one already in flight is left to
  // finish.
  if (watch->timer != 0) {
    g_source_remove(watch->timer);
    watch->timer = 0;
  }
  check_now(*watch);
}

}  // namespace

std::chrono::milliseconds offline_check_pause(const OfflineReturnTimings& t, unsigned checks) {
  std::chrono::milliseconds pause = t.first_pause;
  // Doubles once per unanswered check and stops at the limit, so a large count cannot overflow: a
  // first pause of 2 s and a longest of 30 s give 2, 4, 8, 16, 30, 30.
  for (unsigned i = 0; i < checks && pause < t.longest_pause; ++i) pause *= 2;
  return std::min(pause, t.longest_pause);
}

void watch_for_return(WebKitWebView* view, const std::string& failed_uri) {
  auto watch = std::make_unique<Watch>();
  watch->view = view;
  watch->uri = failed_uri;
  // A retry of the same address that failed again goes on from the pause it had reached.
  if (const Watch* old = watch_of(view); old != nullptr && old->uri == failed_uri) watch->checks = old->checks;
  watch->monitor =
      G_NETWORK_MONITOR(g_object_ref(network_monitor != nullptr ? network_monitor : g_network_monitor_get_default()));
  Watch* raw = watch.get();
  // Setting the key deletes the view's earlier watch and cancels its check, so its count had to be
  // copied first.
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch.release(),
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  raw->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  raw->network_handler = g_signal_connect(raw->monitor, "network-changed", G_CALLBACK(on_network_changed), raw);
  schedule_check(*raw);
}

void set_offline_return_timings(OfflineReturnTimings t) { timings = t; }

void set_offline_return_network_monitor(GNetworkMonitor* monitor) {
  // Referenced before the old one is released, so passing the current monitor again does not free
  // it. Running watches keep the monitor they hold.
  if (monitor != nullptr) g_object_ref(monitor);
  if (network_monitor != nullptr) g_object_unref(network_monitor);
  network_monitor = monitor;
}

}  // namespace tovek::shell
