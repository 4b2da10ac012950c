#include "device/ops/linux/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/ops/linux/helper_protocol.h"
#include "device/ops/linux/process_table.h"

#ifndef TOVEK_EXEC_HELPER_FROM_BIN
#define TOVEK_EXEC_HELPER_FROM_BIN "../libexec/tovek"
#endif

namespace tovek::device::ops::process_tree {
namespace {

// What a pipe holds before the writer waits on the reader; the default 64 KiB makes a command that
// prints fast wait on the agent four times as often. Kept moderate: pipe memory counts against a
// per-user allowance the user's other programs share.
constexpr int kPipeBytes = 256 * 1024;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The launch in the layout of helper_protocol.h, in a memfd the run helper reads.
UniqueFd launch_file(const SpawnPlan& launch) {
  std::string bytes;
  const std::uint32_t counts[2] = {static_cast<std::uint32_t>(launch.argv.size()),
                                   static_cast<std::uint32_t>(launch.env.size())};
  bytes.append(reinterpret_cast<const char*>(counts), sizeof counts);
  auto add = [&](const std::string& s) {
    bytes.append(s);
    bytes.push_back('\0');
  };
  add(launch.cwd);
  add(launch.program);
  for (const auto& a : launch.argv) add(a);
  for (const auto& e : launch.env) add(e);
  UniqueFd fd(::memfd_create("tovek-exec-launch", MFD_CLOEXEC));
  if (!fd) return fd;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// The one supervisor of a helper program. Its lock is held for a send, or for a start (one
// posix_spawn), never across a wait.
class Supervisor {
 public:
  explicit Supervisor(std::string program) : program_(std::move(program)) {}

  std::expected<void, int> submit(const int* fds, int count) {
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!running()) {
        retire();
        if (auto started = start(); !started) return started;
      }
      signal_process(pidfd_.get(), SIGCONT);
      const char byte = helper_protocol::kRunRequest;
      if (helper_protocol::send_with_descriptors(control_.get(), &byte, 1, fds, count, MSG_NOSIGNAL | MSG_DONTWAIT) ==
          1)
        return {};
      const int error = errno;
      if (error != EPIPE && error != ECONNRESET && error != ENOTCONN) return std::unexpected(error);
      retire();  // gone since it was last seen: once more with a new one
    }
    return std::unexpected(EPIPE);
  }

  void wake() {
    std::lock_guard lock(mutex_);
    signal_process(pidfd_.get(), SIGCONT);
  }

  pid_t pid() {
    std::lock_guard lock(mutex_);
    if (!running()) {
      retire();
      if (!start()) return 0;
    }
    return pid_;
  }

 private:
  bool running() const {
    if (!control_) return false;
    if (!pidfd_) return true;  // no pidfds: a gone supervisor shows when the send fails
    pollfd p{pidfd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  std::expected<void, int> start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
    UniqueFd agent_end(pair[0]);
    UniqueFd helper_end(pair[1]);
    UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull) return std::unexpected(errno);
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
    // Its own session, out of reach of the agent's terminal and process group signals. The runtime's
    // threads block every signal; the supervisor starts with none blocked and default dispositions.
    int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
    if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
    // Descriptors must not sit at 0..3 themselves for the dup2s below: a program started without standard
    // streams gets its first files there.
    for (UniqueFd* fd : {&helper_end, &devnull}) {
      if (!e && fd->get() <= helper_protocol::kChannelFd) {
        const int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 10);
        if (moved < 0) e = errno;
        if (moved >= 0) fd->reset(moved);
      }
    }
    for (int target = 0; target <= 2 && !e; ++target)
      e = posix_spawn_file_actions_adddup2(&actions, devnull.get(), target);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, helper_end.get(), helper_protocol::kChannelFd);
    // Whatever the UI process has open without close-on-exec stays out of the commands' reach.
    if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, helper_protocol::kChannelFd + 1);
    char* argv[] = {const_cast<char*>(helper_protocol::kProgramName), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (!e) e = posix_spawn(&pid, program_.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (e) return std::unexpected(e);
    // Our unreaped child: its pid cannot be reused before this opens.
    pidfd_.reset(pidfd_open(pid));
    if (pidfd_) ::fcntl(pidfd_.get(), F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    control_ = std::move(agent_end);
    return {};
  }

  // Lets a supervisor that is gone (or unusable) go: ends it and reaps it, or keeps it to be reaped by
  // a later start when it has not quite ended yet.
  void retire() {
    control_.reset();
    if (pid_ > 0) {
      if (pidfd_) {
        signal_process(pidfd_.get(), SIGKILL);
      } else {
        ::kill(pid_, SIGKILL);
      }
      dying_.push_back(pid_);
    }
    pid_ = -1;
    pidfd_.reset();
    for (auto it = dying_.begin(); it != dying_.end();) {
      const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
      it = (r == *it || (r < 0 && errno == ECHILD)) ? dying_.erase(it) : it + 1;
    }
  }

  std::mutex mutex_;
  const std::string program_;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd control_;
  std::vector<pid_t> dying_;
};

Supervisor& supervisor_of(const std::string& program) {
  // Never destroyed: the supervisors end with the process, when their control sockets close.
  static auto* lock = new std::mutex;
  static auto* supervisors = new std::map<std::string, std::unique_ptr<Supervisor>>;
  std::lock_guard guard(*lock);
  auto& slot = (*supervisors)[program];
  if (!slot) slot = std::make_unique<Supervisor>(program);
  return *slot;
}

}  // namespace

std::expected<StartedRun, int> start_run(const std::string& helper_program, const SpawnPlan& launch, int group_dir) {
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
  UniqueFd request = launch_file(launch);
  if (!request) return std::unexpected(errno ? errno : EIO);
  // Best effort: a pipe that cannot grow works all the same.
  ::fcntl(out_read.get(), F_SETPIPE_SZ, kPipeBytes);
  ::fcntl(err_read.get(), F_SETPIPE_SZ, kPipeBytes);
  const int fds[helper_protocol::kRunDescriptorsWithGroup] = {helper_end.get(), out_write.get(), err_write.get(),
                                                              request.get(), group_dir};
  const int count = group_dir >= 0 ? helper_protocol::kRunDescriptorsWithGroup : helper_protocol::kRunDescriptors;
  if (auto sent = supervisor_of(helper_program).submit(fds, count); !sent) return std::unexpected(sent.error());
  for (UniqueFd* fd : {&out_read, &err_read, &agent_end}) {
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  StartedRun run;
  run.channel = std::move(agent_end);
  run.out = std::move(out_read);
  run.err = std::move(err_read);
  return run;
}

std::string find_helper_program() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (std::string candidate :
       {dir + helper_protocol::kProgramName, dir + TOVEK_EXEC_HELPER_FROM_BIN + "/" + helper_protocol::kProgramName}) {
    if (is_program(candidate)) return candidate;
  }
  return {};
}

void signal_process(int pidfd, int sig) {
  if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

int supervisor_pid(const std::string& helper_program) {
  if (helper_program.empty()) return 0;
  return supervisor_of(helper_program).pid();
}

void end_leftovers(pid_t session, pid_t group) {
  if (session <= 1 && group <= 1) return;
  process_table::ProcessTable table;
  if (!table.usable()) return;
  const pid_t self = ::getpid();
  auto belongs = [&](const process_table::Process& p) {
    return p.pid != self && p.live() && ((session > 1 && p.session == session) || (group > 1 && p.group == group));
  };
  std::vector<pid_t> stopped;
  for (int sweep = 0, quiet = 0; sweep < 50 && quiet < 2; ++sweep) {
    int fresh = 0;
    const std::size_t count = table.scan();
    for (std::size_t i = 0; i < count; ++i) {
      if (!belongs(table[i]) || std::find(stopped.begin(), stopped.end(), table[i].pid) != stopped.end()) continue;
      ::kill(table[i].pid, SIGSTOP);
      stopped.push_back(table[i].pid);
      ++fresh;
    }
    quiet = fresh > 0 ? 0 : quiet + 1;
  }
  const std::size_t count = table.scan();
  for (std::size_t i = 0; i < count; ++i) {
    if (belongs(table[i])) ::kill(table[i].pid, SIGKILL);
  }
}

void continue_supervisor(const std::string& helper_program) {
  if (!helper_program.empty()) supervisor_of(helper_program).wake();
}

}  // namespace tovek::device::ops::process_tree
