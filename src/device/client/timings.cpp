#include "device/client/timings.h"

#include <algorithm>

namespace tovek::device::client {

SteadyDuration backoff_delay(std::uint32_t attempt_counter, std::uint32_t random, SteadyDuration unit) {
  const std::uint32_t n = std::min<std::uint32_t>(attempt_counter, 16);
  const std::uint64_t factor = std::min<std::uint64_t>(std::uint64_t{1} << n, 60);
  // Drawn in whole milliseconds, as the delay is specified; a sub-millisecond unit (tests) falls back
  // to the clock's own resolution.
  const auto unit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(unit);
  if (unit_ms.count() > 0) {
    const std::uint64_t base = static_cast<std::uint64_t>(unit_ms.count()) * factor;
    const std::uint64_t extra = random % (base + 1);
    return std::chrono::milliseconds(base + extra);
  }
  const std::uint64_t base = static_cast<std::uint64_t>(unit.count()) * factor;
  return SteadyDuration(static_cast<SteadyDuration::rep>(base + random % (base + 1)));
}

bool idle_expired(SteadyTime last_activity, SteadyTime now, SteadyDuration limit) {
  return now - last_activity > limit;
}

std::string whole_seconds(SteadyDuration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace tovek::device::client
