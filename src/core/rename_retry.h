// The retry pacing both systems' write_file_atomically use when the final rename is refused because
// another program holds the target: 25 ms x n, six retries at most, through a sleep tests can replace.
#pragma once

namespace tovek::core::detail {

inline constexpr int kRenameRetries = 6;

// Waits before retry number `attempt` (0 for the first).
void pause_before_rename_retry(int attempt);

}  // namespace tovek::core::detail
