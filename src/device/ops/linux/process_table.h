// A snapshot of every process on the system, read from /proc, in memory mapped once: the helper fills
// it round after round while it ends a tree, and the agent uses it for its last-resort session sweep.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tovek::device::ops::process_table {

struct Process {
  pid_t pid;
  pid_t ppid;
  pid_t session;
  char state;  // the state letter of /proc/<pid>/stat ('Z' for a zombie)
  bool mark;   // free for the caller
};

class ProcessTable {
 public:
  static constexpr std::size_t kCapacity = 1 << 16;

  ProcessTable();
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // False when the memory could not be had.
  bool usable() const { return rows_ != nullptr; }
  // Reads every process; returns how many (marks cleared).
  std::size_t scan();
  Process& operator[](std::size_t i) { return rows_[i]; }
  // Room for kCapacity pids, for the caller's own lists.
  pid_t* scratch() { return scratch_; }

 private:
  Process* rows_ = nullptr;
  pid_t* scratch_ = nullptr;
};

// Kills with SIGKILL every live process whose session id is `sid`. Returns how many were signalled; 0
// means none is left.
int kill_session(pid_t sid);

}  // namespace tovek::device::ops::process_table
