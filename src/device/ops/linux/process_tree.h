// Containment of one shell command on Linux, the agent's side.
//
// The agent never forks itself: fork copies the page tables of the whole UI process (the web engine
// reserves tens of gigabytes of address space), twice per command. It posix_spawns the small helper
// program instead (a vfork-style start that copies nothing), which becomes a child subreaper and starts
// the shell (see helper_protocol.h and exec_helper_main.cpp). The helper reports the shell's pidfd, so
// the agent sees the shell's end whatever happens to the helper, and holds the helper's pidfd, so it
// sees the helper's end without polling.
//
// What this cannot cover: a process the command asks another, already running service to start (a
// systemd user unit, "at", a D-Bus activated service), which is never a descendant; a descendant that
// gained other credentials (a set-user-ID program), which an unprivileged helper may not signal; and a
// same-user command that deliberately hides from its supervisor: one that kills the helper after a child
// of its own has left the helper's session with setsid() takes that child out of reach, since the
// orphan then belongs to init. No unprivileged mechanism short of namespaces or a delegated cgroup
// closes that.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "device/ops/linux/unique_fd.h"

namespace tovek::device::ops::process_tree {

struct SpawnPlan {
  std::string program;             // absolute path of the program
  std::vector<std::string> argv;   // argv[0] included
  std::vector<std::string> env;    // "NAME=value"
  std::string cwd;
};

// A helper just started. Every descriptor is close-on-exec and non-blocking.
struct StartedHelper {
  pid_t pid = -1;
  UniqueFd pidfd;    // -1 when the kernel has no pidfds
  UniqueFd channel;  // SOCK_SEQPACKET: reports in, the end request out
  UniqueFd out;      // read ends of the shell's output pipes
  UniqueFd err;
};

// posix_spawns `helper_program` for the launch. Fails with an errno when pipes or the spawn fail.
std::expected<StartedHelper, int> start_helper(const std::string& helper_program, const SpawnPlan& launch);

// The helper program for this installation: beside the running executable (the build tree, where the
// tests and benchmarks live too), else in the program's libexec folder. Empty when neither exists.
std::string find_helper_program();

// Sends SIGCONT to a helper the command may have stopped; never blocks.
void continue_helper(pid_t pid, int pidfd);

// The last resort when the helper stopped answering or vanished: kills the helper and the shell, then
// kills the members of the helper's session, round after round, until none is left or `bound` passed.
// Blocking: run it on containment_worker().
void sweep(pid_t helper, int helper_pidfd, int shell_pidfd, std::chrono::milliseconds bound);

// Reaps an exited helper (it must have exited; the pidfd said so). True once reaped or gone.
bool reap(pid_t pid, int pidfd);

// Takes a helper whose run was dropped before it finished (the channel is already closed, which asks it
// to end the tree): waits for it, bounded, sweeps when it does not end, and reaps it. Never blocks the
// caller.
void finish_abandoned(pid_t pid, UniqueFd pidfd);

// The executor for blocking containment work, so none of it runs on the async runtime's threads.
boost::asio::any_io_executor containment_worker();

}  // namespace tovek::device::ops::process_tree
