// Containment of one shell command on Linux, the agent's side.
//
// The agent never forks itself: fork copies the page tables of the whole UI process (the web engine
// reserves tens of gigabytes of address space). It posix_spawns the small helper program once instead (a
// vfork-style start that copies nothing), as a supervisor, and hands it each run; the supervisor forks a
// run helper, which becomes a child subreaper and starts the shell (see helper_protocol.h and
// exec_helper_main.cpp). The run helper and the shell each report a pidfd of themselves, so the agent
// sees the shell's end and the helper's end without polling, whatever the helper does.
//
// What this cannot cover: a process the command asks another, already running service to start (a
// systemd user unit, "at", a D-Bus activated service), which is never a descendant; a descendant that
// gained other credentials (a set-user-ID program), which an unprivileged helper may not signal; and a
// same-user command that deliberately hides from its supervisors: one that kills both its run helper
// and the supervisor takes what it started out of reach, since the orphans then belong to init. No
// unprivileged mechanism short of namespaces or a delegated cgroup closes that.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "device/ops/linux/unique_fd.h"

namespace tovek::device::ops::process_tree {

struct SpawnPlan {
  std::string program;            // absolute path of the program
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value"
  std::string cwd;
};

// A run handed to the supervisor. Every descriptor is close-on-exec and non-blocking.
struct StartedRun {
  UniqueFd channel;  // SOCK_SEQPACKET: reports in, the end request out
  UniqueFd out;      // read ends of the shell's output pipes
  UniqueFd err;
};

// Hands the launch to the supervisor of `helper_program`, starting the supervisor first when it is not
// running; the shell joins the control group of `group_dir` when one is given. Fails with an errno when
// the pipes cannot be made or no supervisor takes the run.
std::expected<StartedRun, int> start_run(const std::string& helper_program, const SpawnPlan& launch,
                                         int group_dir = -1);

// The helper program for this installation: beside the running executable (the build tree, where the
// tests and benchmarks live too), else in the program's libexec folder. Empty when neither exists.
std::string find_helper_program();

// The process id of the supervisor of `helper_program`, started first when it does not run; 0 when it
// cannot be started.
int supervisor_pid(const std::string& helper_program);

// Signals a process through its pidfd; never blocks. Nothing happens for -1 or a process that is gone.
void signal_process(int pidfd, int sig);

// Ends, as far as it can find them, the processes of a run whose helpers are gone: those of the run
// helper's session (`session`, the helper's pid) and of the shell's process group (`group`, the shell's
// pid). Stops them until no new one shows, then kills them. Blocking, a few scans of /proc; only for a run
// whose helpers were killed.
void end_leftovers(pid_t session, pid_t group);

// Wakes the supervisor of `helper_program`, in case a command stopped it.
void continue_supervisor(const std::string& helper_program);

}  // namespace tovek::device::ops::process_tree
