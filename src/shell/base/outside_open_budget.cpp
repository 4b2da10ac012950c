/*
 * Keeps the process's one budget for outside opens and, from the first refusal on, a one-second
 * timer that gathers refusals into a single diagnostic line.
 */
#include "shell/base/outside_open_budget.h"

#include <glib.h>

#include <string>

#include "core/diagnostics.h"

namespace tovek::shell {
namespace {

struct Report {
  bool pending = false;
  std::size_t seen_at_tick = 0;
  std::size_t dropped = 0;
  int ticks = 0;
};

Report report;

gboolean on_report_tick(gpointer) {
  report.dropped += outside_open_budget().take_refused();
  // If dropped is 3 at the first tick, it differs from the 0 seen, so the timer goes on; still 3
  // at the second, it reports. A burst without a pause is reported at the 60th tick.
  if (report.dropped != report.seen_at_tick && ++report.ticks < 60) {
    report.seen_at_tick = report.dropped;
    return G_SOURCE_CONTINUE;
  }
  core::diag("dropped {} outside opens (one per click or key press, at most {} a minute without one)",
             {std::to_string(report.dropped), std::to_string(kOpensWithoutGesturePerMinute)});
  // This also clears pending, so the next refusal starts a new timer.
  report = Report{};
  return G_SOURCE_REMOVE;
}

}  // namespace

OutsideOpenBudget& outside_open_budget() {
  static OutsideOpenBudget budget;
  return budget;
}

bool admit_outside_open(bool user_gesture, bool gesture_required) {
  if (outside_open_budget().admit(user_gesture, gesture_required, core::RateWindow::Clock::now())) return true;
  if (!report.pending) {
    report.pending = true;
    g_timeout_add_seconds(1, on_report_tick, nullptr);
  }
  return false;
}

}  // namespace tovek::shell
