// Leaving the offline page by itself: while the window shows it in place of an application address that
// could not be reached, that address is asked for again now and then (and at once when the network comes
// back), and loaded as soon as the application's server answers.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace tovek::shell {

struct OfflineReturnTimings {
  // The pause before the first check; each unanswered check doubles it, up to the longest pause.
  std::chrono::milliseconds first_pause{2000};
  std::chrono::milliseconds longest_pause{30000};
  // How long one check may wait for the server's answer.
  std::chrono::milliseconds check_limit{5000};
};

// The pause after `checks` unanswered checks: first_pause doubled that many times, at most longest_pause.
std::chrono::milliseconds offline_check_pause(const OfflineReturnTimings& timings, unsigned checks);

// Starts watching `view`, which has just been given the offline page in place of `failed_uri`: until the
// view commits another document, the address is checked off the UI thread and loaded once it answers.
// A later call for the same view replaces the watch (and keeps its pause growing for the same address).
// UI thread only.
void watch_for_return(WebKitWebView* view, const std::string& failed_uri);

// Test seams: the pauses, and the monitor whose "network back" starts a check at once (the system's
// default when none is set). Set them before the first watch.
void set_offline_return_timings(OfflineReturnTimings timings);
void set_offline_return_network_monitor(GNetworkMonitor* monitor);

}  // namespace tovek::shell
