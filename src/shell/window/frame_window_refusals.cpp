/*
 * Gathers refusals in one process-wide Burst and writes a single line for them. The first refusal
 * starts a repeating timer, later ones only add to the counts. Each tick compares the count with
 * that of the tick before, and writes the line and resets the burst once nothing has changed or
 * the limit is reached.
 */
#include "shell/window/frame_window_refusals.h"

#include <glib.h>

#include <algorithm>

#include "core/diagnostics.h"

namespace tovek::shell {
namespace {

constexpr auto kLongestBurst = std::chrono::minutes(1);

std::chrono::milliseconds quiet_period = std::chrono::seconds(1);

struct Burst {
  FrameWindowRefusals refusals;
  std::size_t seen_at_tick = 0;
  int ticks = 0;
  // True while a timer is running, so that a burst never has two.
  bool pending = false;
};

Burst burst;

gboolean on_tick(gpointer) {
  // With the one-second period this is 60 ticks, the last of which writes the line even if
  // refusals keep coming. The lower bound of 1 ms avoids a division by zero.
  const int longest = static_cast<int>(kLongestBurst / std::max(quiet_period, std::chrono::milliseconds(1)));
  if (burst.refusals.count() != burst.seen_at_tick && ++burst.ticks < longest) {
    burst.seen_at_tick = burst.refusals.count();
    return G_SOURCE_CONTINUE;
  }
  core::diag(burst.refusals.line());
  burst = Burst{};
  return G_SOURCE_REMOVE;
}

}  // namespace

void FrameWindowRefusals::add(const std::string& origin) {
  ++count_;
  if (std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) origins_.push_back(origin);
}

std::string FrameWindowRefusals::line() const {
  std::string named;
  const std::size_t shown = std::min(origins_.size(), kOriginsNamed);
  for (std::size_t i = 0; i < shown; ++i) {
    // " and " precedes the last name only when no others are counted: "a, b and c" for three
    // origins, "a, b, c and 2 other origins" for five.
    if (i > 0) named += (i + 1 == shown && origins_.size() == shown) ? " and " : ", ";
    named += origins_[i];
  }
  if (origins_.size() > shown) {
    const std::size_t others = origins_.size() - shown;
    named += " and " + std::to_string(others) + (others == 1 ? " other origin" : " other origins");
  }
  return "refused " + std::to_string(count_) + (count_ == 1 ? " new window" : " new windows") +
         " that frames asked for: " + named;
}

void refuse_frame_window(const std::string& origin) {
  burst.refusals.add(origin);
  if (burst.pending) return;
  burst.pending = true;
  burst.seen_at_tick = burst.refusals.count();
  g_timeout_add(static_cast<guint>(quiet_period.count()), on_tick, nullptr);
}

void set_frame_window_refusals_quiet_period(std::chrono::milliseconds period) { quiet_period = period; }

}  // namespace tovek::shell
