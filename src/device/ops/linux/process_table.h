// A snapshot of every process on the system, read from /proc, in memory mapped once: the exec helper
// fills it round after round while it ends a tree.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tovek::device::ops::process_table {

struct Process {
  pid_t pid;
  pid_t ppid;
  char state;   // the state letter of /proc/<pid>/stat ('Z' for a zombie)
  int threads;  // its live threads; a leader that exited before its threads shows 'Z' with more than one
  pid_t group;  // process group
  pid_t session;
  bool mark;  // free for the caller
  // A zombie whose threads still run is a live member of the tree.
  bool live() const { return state != 'Z' || threads > 1; }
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

}  // namespace tovek::device::ops::process_table
