// What the agent and its exec helper (the small `tovek-exec-helper` program) say to each other.
//
// The agent starts the helper with posix_spawn, so the large UI process is never forked. The helper
// makes itself a child subreaper, starts the shell, and reports over one SOCK_SEQPACKET socket, which the
// helper has as descriptor 3:
//   helper argv: tovek-exec-helper <cwd> <program> <shell argv[0]> <shell args>...
//   helper fds:  0 = the shell's stdin (/dev/null), 1 and 2 = the write ends of the output pipes, 3 = the
//                channel; its environment is the shell's.
// The agent sends one byte to ask for the end of the tree; its end closing (the agent ended or died)
// means the same.
#pragma once

#include <cstdint>

namespace tovek::device::ops::helper_protocol {

inline constexpr int kChannelFd = 3;
inline constexpr char kProgramName[] = "tovek-exec-helper";

// One message of the helper; a datagram of exactly this size.
struct Report {
  enum Kind : std::int32_t { started = 1, spawn_failed = 2, exited = 3, done = 4 };
  std::int32_t kind = 0;
  // started: the shell's pid, with a pidfd of the shell as SCM_RIGHTS when the kernel gives one;
  // spawn_failed: errno; exited: the shell's wait status; done: how many descendants could not be
  // signalled.
  std::int32_t value = 0;
};

}  // namespace tovek::device::ops::helper_protocol
