#include "device/ops/linux/process_tree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "device/ops/linux/helper_protocol.h"
#include "device/ops/linux/process_table.h"

#ifndef TOVEK_EXEC_HELPER_FROM_BIN
#define TOVEK_EXEC_HELPER_FROM_BIN "../libexec/tovek"
#endif

namespace tovek::device::ops::process_tree {
namespace {

using Clock = std::chrono::steady_clock;

// What a pipe holds before the writer waits on the reader; the default 64 KiB makes a command that
// prints fast wait on the agent four times as often. Kept moderate: pipe memory counts against a
// per-user allowance the user's other programs share.
constexpr int kPipeBytes = 256 * 1024;
// How long a dropped run's helper gets to end its tree by itself.
constexpr auto kAbandonedBound = std::chrono::seconds(3);
constexpr auto kSweepBound = std::chrono::milliseconds(500);

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Descriptors handed to the helper must not sit where the helper expects others (0..3): a program started
// without standard streams gets its first pipes there.
bool lift(UniqueFd& fd) {
  if (fd.get() > helper_protocol::kChannelFd) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

std::vector<char*> pointers(const std::vector<std::string>& v, std::vector<char*> out = {}) {
  out.reserve(out.size() + v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::expected<StartedHelper, int> start_helper(const std::string& helper_program, const SpawnPlan& launch) {
  if (helper_program.empty()) return std::unexpected(ENOENT);
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int channel[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_read(err[0]), err_write(err[1]);
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return std::unexpected(errno);
  UniqueFd agent_end(channel[0]), helper_end(channel[1]);
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devnull) return std::unexpected(errno);
  if (!lift(out_write) || !lift(err_write) || !lift(helper_end) || !lift(devnull)) return std::unexpected(errno);
  // Best effort: a pipe that cannot grow works all the same.
  ::fcntl(out_read.get(), F_SETPIPE_SZ, kPipeBytes);
  ::fcntl(err_read.get(), F_SETPIPE_SZ, kPipeBytes);

  std::vector<char*> argv = pointers(launch.argv, {const_cast<char*>(helper_program.c_str()),
                                                   const_cast<char*>(launch.cwd.c_str()),
                                                   const_cast<char*>(launch.program.c_str())});
  std::vector<char*> envp = pointers(launch.env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(e);
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(e);
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Its own session: the agent's terminal and process group signals do not reach the command, and the
  // session id names every process that did not detach, for the last-resort sweep. The runtime's
  // threads block every signal; the helper starts with none blocked and default dispositions.
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, devnull.get(), 0);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, helper_end.get(), helper_protocol::kChannelFd);
  // Whatever the UI process has open without close-on-exec stays out of the command's reach.
  if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, helper_protocol::kChannelFd + 1);
  pid_t pid = -1;
  if (!e) e = posix_spawn(&pid, helper_program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e) return std::unexpected(e);

  StartedHelper h;
  h.pid = pid;
  // Our unreaped child: its pid cannot be reused before this opens.
  h.pidfd = UniqueFd(pidfd_open(pid));
  if (h.pidfd) ::fcntl(h.pidfd.get(), F_SETFD, FD_CLOEXEC);
  for (UniqueFd* fd : {&out_read, &err_read, &agent_end}) {
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  h.channel = std::move(agent_end);
  h.out = std::move(out_read);
  h.err = std::move(err_read);
  return h;
}

std::string find_helper_program() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (std::string candidate : {dir + helper_protocol::kProgramName,
                                dir + TOVEK_EXEC_HELPER_FROM_BIN + "/" + helper_protocol::kProgramName}) {
    if (is_program(candidate)) return candidate;
  }
  return {};
}

void continue_helper(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    pidfd_send_signal(pidfd, SIGCONT);
  } else if (pid > 0) {
    ::kill(pid, SIGCONT);
  }
}

void sweep(pid_t helper, int helper_pidfd, int shell_pidfd, std::chrono::milliseconds bound) {
  // The helper is not reaped before this ends, so its pid (the session id) cannot name anyone else.
  if (helper_pidfd >= 0) {
    pidfd_send_signal(helper_pidfd, SIGKILL);
  } else if (helper > 0) {
    ::kill(helper, SIGKILL);
  }
  if (shell_pidfd >= 0) pidfd_send_signal(shell_pidfd, SIGKILL);
  if (helper <= 0) return;
  const auto deadline = Clock::now() + bound;
  while (process_table::kill_session(helper) > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool reap(pid_t pid, int pidfd) {
  if (pid <= 0) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  const int r = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(pidfd), &info,
                                      WEXITED | WNOHANG)
                           : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  if (r != 0) return errno == ECHILD;  // reaped elsewhere (SIGCHLD ignored), or not ours
  return info.si_pid != 0;
}

void finish_abandoned(pid_t pid, UniqueFd pidfd) {
  if (pid <= 0) return;
  boost::asio::post(containment_worker(), [pid, fd = std::make_shared<UniqueFd>(std::move(pidfd))] {
    bool exited = false;
    if (*fd) {
      pollfd p{fd->get(), POLLIN, 0};
      exited = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kAbandonedBound).count())) > 0;
    } else {
      const auto deadline = Clock::now() + kAbandonedBound;
      while (!(exited = reap(pid, -1)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (exited) return;
    }
    if (!exited) sweep(pid, fd->get(), -1, kSweepBound);
    siginfo_t info;
    if (*fd) {
      ::waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(fd->get()), &info, WEXITED);
    } else {
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    }
  });
}

boost::asio::any_io_executor containment_worker() {
  // Never destroyed: work handed to it at exit must not hold up the process's end.
  static auto* pool = new boost::asio::thread_pool(2);
  return pool->get_executor();
}

}  // namespace tovek::device::ops::process_tree
