// Containment of one shell command on Linux.
//
// The command is not started by the agent itself: the agent forks a small helper that first makes itself
// a child subreaper, and only then forks and executes the shell. Everything the shell starts stays a
// descendant of the helper, also after a double fork or setsid(), because orphans are re-parented to the
// nearest subreaper instead of to init. Asked to end the tree (or when the agent's end of its control
// pipe closes, for example because the agent died), the helper kills every descendant with SIGKILL,
// round after round, until it has no children left, reports, and exits.
//
// What this cannot cover: a process the command asks another, already running service to start (a
// systemd user unit, "at", a D-Bus activated service), which is never a descendant; a descendant that
// gained other credentials (a set-user-ID program), which an unprivileged helper may not signal; and a
// command that kills its own helper and detaches with setsid() before the agent's fallback sweep of the
// helper's session runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tovek::device::ops::process_tree {

struct SpawnPlan {
  std::string program;             // absolute path of the program
  std::vector<std::string> argv;   // argv[0] included
  std::vector<std::string> env;    // "NAME=value"
  std::string cwd;
};

// One fixed-size report of the helper on its status pipe (pipe writes of this size are atomic).
struct HelperReport {
  enum Kind : std::int32_t { started = 1, spawn_failed = 2, exited = 3, done = 4 };
  std::int32_t kind = 0;
  // started: the shell's pid; spawn_failed: errno; exited: the shell's wait status; done: how many
  // descendants could not be signalled.
  std::int32_t value = 0;
};

// The agent's side of one helper. Move-only; dropping it closes the control pipe, which makes the helper
// end the tree, and reaps the helper (briefly blocking).
class Helper {
 public:
  // Forks the helper with the launch prepared in the agent's memory. The helper writes a `started` or
  // `spawn_failed` report first. Fails with errno when pipes or fork fail.
  static std::expected<Helper, int> start(const SpawnPlan& launch);

  Helper(Helper&& other) noexcept;
  Helper& operator=(Helper&&) = delete;
  Helper(const Helper&) = delete;
  ~Helper();

  pid_t pid() const { return pid_; }
  // Non-blocking read ends, owned by the caller after release_*() (-1 after release).
  int release_stdout();
  int release_stderr();
  int release_status();

  // Asks the helper to end the tree. Idempotent; never blocks.
  void request_end();

  // Reaps the helper if it has exited; true once reaped (or when it cannot be waited for anymore).
  bool try_reap();

  // The last resort when the helper stopped answering or vanished: kill it and sweep its session until
  // no member is left (blocking, bounded to about half a second).
  void force_end();

 private:
  Helper() = default;
  pid_t pid_ = -1;
  int control_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Kills with SIGKILL every live process whose session id is `sid`. Returns how many were signalled; 0
// means none is left.
int kill_session(pid_t sid);

}  // namespace tovek::device::ops::process_tree
