#include "device/ops/linux/process_tree.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovek::device::ops::process_tree {
namespace {

// ---- Code that runs in the forked helper and shell. ----
// The agent is multi-threaded, so between fork and exec only async-signal-safe calls are allowed: raw
// system calls, no allocation, no locks, no stdio.

constexpr std::size_t kMaxProcesses = 1 << 16;
constexpr std::size_t kTableBytes = kMaxProcesses * (4 * sizeof(pid_t) + sizeof(char) + sizeof(bool));
// About two seconds of rounds; a tree that still has members then holds processes we may not signal.
constexpr int kMaxKillRounds = 400;

struct ProcTable {
  pid_t* pid;
  pid_t* ppid;
  char* state;
  bool* mark;
  pid_t* marked;
};

void write_report(int fd, std::int32_t kind, std::int32_t value) {
  HelperReport r{kind, value};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

void close_all_except(const int* keep, int count) {
  // Close every descriptor above 2 that is not kept, in the gaps between the kept ones.
  int sorted[8];
  for (int i = 0; i < count; ++i) sorted[i] = keep[i];
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
      int t = sorted[j];
      sorted[j] = sorted[j - 1];
      sorted[j - 1] = t;
    }
  }
  unsigned from = 3;
  for (int i = 0; i <= count; ++i) {
    unsigned to = i < count ? static_cast<unsigned>(sorted[i]) : ~0U;
    if (i < count && sorted[i] < 3) continue;
    if (to > from) {
      if (::syscall(SYS_close_range, from, to - 1, 0) != 0) {
        unsigned last = to == ~0U ? 65535 : to - 1;
        for (unsigned fd = from; fd <= last; ++fd) ::close(static_cast<int>(fd));
      }
    }
    if (i < count) from = to + 1;
  }
}

// Parses "pid (comm) S ppid pgrp session ..." from /proc/<pid>/stat.
bool read_stat(pid_t pid, pid_t& ppid, pid_t& session, char& state) {
  char path[32] = "/proc/";
  char digits[16];
  int n = 0;
  for (pid_t v = pid; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  int p = 6;
  while (n > 0) path[p++] = digits[--n];
  const char* suffix = "/stat";
  for (int i = 0; suffix[i]; ++i) path[p++] = suffix[i];
  path[p] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t len = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (len <= 0) return false;
  buf[len] = '\0';
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  char* close_paren = nullptr;
  for (ssize_t i = 0; i < len; ++i) {
    if (buf[i] == ')') close_paren = buf + i;
  }
  if (!close_paren || close_paren + 2 >= buf + len) return false;
  char* s = close_paren + 2;
  state = *s;
  s += 1;
  long fields[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    while (*s == ' ') ++s;
    bool neg = false;
    if (*s == '-') {
      neg = true;
      ++s;
    }
    long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    fields[f] = neg ? -v : v;
  }
  ppid = static_cast<pid_t>(fields[0]);
  session = static_cast<pid_t>(fields[2]);
  return true;
}

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Fills the table with every process on the system; returns the count.
std::size_t scan_processes(ProcTable& t, pid_t* sessions) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t count = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
      off += d->d_reclen;
      pid_t pid = 0;
      bool numeric = d->d_name[0] != '\0';
      for (const char* c = d->d_name; *c; ++c) {
        if (*c < '0' || *c > '9') {
          numeric = false;
          break;
        }
        pid = pid * 10 + (*c - '0');
      }
      if (!numeric || count >= kMaxProcesses) continue;
      pid_t ppid = 0, session = 0;
      char state = '?';
      if (!read_stat(pid, ppid, session, state)) continue;
      t.pid[count] = pid;
      t.ppid[count] = ppid;
      t.state[count] = state;
      t.mark[count] = false;
      if (sessions) sessions[count] = session;
      ++count;
    }
  }
  ::close(dir);
  return count;
}

bool map_table(ProcTable& t) {
  std::size_t bytes = kTableBytes;
  void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  auto* base = static_cast<char*>(mem);
  t.pid = reinterpret_cast<pid_t*>(base);
  t.ppid = t.pid + kMaxProcesses;
  t.state = reinterpret_cast<char*>(t.ppid + kMaxProcesses);
  t.mark = reinterpret_cast<bool*>(t.state + kMaxProcesses);
  t.marked = reinterpret_cast<pid_t*>(base + 3 * kMaxProcesses * sizeof(pid_t));
  return true;
}

// Reaps every exited child; notes the shell's status when it is among them.
void reap_children(pid_t shell, bool& shell_reaped, int& shell_status) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r <= 0) return;
    if (r == shell && !shell_reaped) {
      shell_reaped = true;
      shell_status = status;
    }
  }
}

bool has_children() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves a zombie for reap_children; ECHILD means no child at all.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Kills every descendant, round after round, until the helper has no children left. Returns the number
// of descendants that could not be signalled in the last round.
int end_tree(int sigfd, pid_t shell, bool& shell_reaped, int& shell_status) {
  ProcTable t{};
  const bool have_table = map_table(t);
  const pid_t self = ::getpid();
  int unkillable = 0;
  for (int round = 0; round < kMaxKillRounds; ++round) {
    reap_children(shell, shell_reaped, shell_status);
    if (!has_children()) return 0;
    if (!have_table) {
      // Without memory for a table only the shell itself can be reached.
      if (!shell_reaped) ::kill(shell, SIGKILL);
      ::poll(nullptr, 0, 5);
      continue;
    }
    std::size_t count = scan_processes(t, nullptr);
    // Mark descendants, pass after pass, until no process joins; the marked list stays short (only the
    // command's own processes), so each pass is cheap.
    std::size_t marked_count = 0;
    bool changed = true;
    while (changed) {
      changed = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (t.mark[i]) continue;
        bool child_of_marked = t.ppid[i] == self;
        for (std::size_t j = 0; !child_of_marked && j < marked_count; ++j) child_of_marked = t.marked[j] == t.ppid[i];
        if (child_of_marked) {
          t.mark[i] = true;
          t.marked[marked_count++] = t.pid[i];
          changed = true;
        }
      }
    }
    int signalled = 0;
    unkillable = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!t.mark[i] || t.state[i] == 'Z') continue;
      if (::kill(t.pid[i], SIGKILL) == 0) {
        ++signalled;
      } else if (errno == EPERM) {
        ++unkillable;
      }
    }
    if (signalled == 0 && unkillable > 0) return unkillable;
    // Give the kernel a moment to deliver the kills and re-parent orphans; SIGCHLD wakes us early.
    struct pollfd pfd{sigfd, POLLIN, 0};
    if (::poll(&pfd, 1, 5) > 0) {
      signalfd_siginfo si;
      while (::read(sigfd, &si, sizeof si) > 0) {
      }
    }
  }
  return unkillable;
}

[[noreturn]] void run_shell(const SpawnPlan& launch, char* const* argv, char* const* envp, int devnull, int out, int err,
                            int exec_report) {
  // Its own process group, as a new console process group would be: group signals the command sends
  // stay within the command.
  ::setpgid(0, 0);
  ::dup2(devnull, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  const int keep[] = {exec_report};
  close_all_except(keep, 1);
  // Dispositions the agent ignores (SIGPIPE) would survive exec; the command gets the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::chdir(launch.cwd.c_str()) != 0) {
    error = errno;
  } else {
    ::execve(launch.program.c_str(), argv, envp);
    error = errno;
  }
  while (::write(exec_report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void run_helper(const SpawnPlan& launch, char* const* argv, char* const* envp, int devnull, int out,
                             int err, int control, int status) {
  // Its own session: the agent's terminal and process group signals do not reach the command, and the
  // session id names every process that did not detach, for the agent's last-resort sweep.
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Only the agent decides when the helper ends: signals the command may aim at it ("kill 0" in a trap,
  // a closed status pipe) are ignored. SIGKILL remains, and is covered by the agent's session sweep.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(sig, &ign, nullptr);
  }
  const int keep[] = {devnull, out, err, control, status};
  close_all_except(keep, 5);

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  int sigfd = ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    write_report(status, HelperReport::spawn_failed, errno);
    ::_exit(0);
  }
  pid_t shell = ::fork();
  if (shell == 0) {
    ::close(exec_pipe[0]);
    ::close(control);
    ::close(status);
    if (sigfd >= 0) ::close(sigfd);
    run_shell(launch, argv, envp, devnull, out, err, exec_pipe[1]);
  }
  const int fork_error = errno;
  ::close(exec_pipe[1]);
  ::close(devnull);
  ::close(out);
  ::close(err);
  if (shell < 0) {
    write_report(status, HelperReport::spawn_failed, fork_error);
    ::_exit(0);
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  bool shell_reaped = false;
  int shell_status = 0;
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    ::waitpid(shell, nullptr, 0);
    write_report(status, HelperReport::spawn_failed, exec_error);
    ::_exit(0);
  }
  write_report(status, HelperReport::started, shell);

  for (;;) {
    struct pollfd fds[2] = {{control, POLLIN, 0}, {sigfd, POLLIN, 0}};
    int ready = ::poll(fds, sigfd >= 0 ? 2 : 1, sigfd >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (sigfd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo si;
      while (::read(sigfd, &si, sizeof si) > 0) {
      }
    }
    bool was_reaped = shell_reaped;
    reap_children(shell, shell_reaped, shell_status);
    if (shell_reaped && !was_reaped) write_report(status, HelperReport::exited, shell_status);
    // A byte, end of file (the agent dropped us or died) or an error all mean: end the tree.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
  }
  bool was_reaped = shell_reaped;
  int unkillable = end_tree(sigfd, shell, shell_reaped, shell_status);
  if (shell_reaped && !was_reaped) write_report(status, HelperReport::exited, shell_status);
  write_report(status, HelperReport::done, unkillable);
  ::_exit(0);
}

// ---- The agent's side. ----

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<char*> pointers(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<Helper, int> Helper::start(const SpawnPlan& launch) {
  // Everything the children need is prepared here, before fork.
  std::vector<char*> argv = pointers(launch.argv);
  std::vector<char*> envp = pointers(launch.env);
  int out[2] = {-1, -1}, err[2] = {-1, -1}, control[2] = {-1, -1}, status[2] = {-1, -1};
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto cleanup = [&](int error) {
    for (int* p : {out, err, control, status}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(devnull);
    return std::unexpected(error);
  };
  if (devnull < 0) return cleanup(errno);
  // The control channel is a socket so that the agent's write can refuse SIGPIPE when the helper is gone.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    return cleanup(errno);
  }
  pid_t pid = ::fork();
  if (pid < 0) return cleanup(errno);
  if (pid == 0) run_helper(launch, argv.data(), envp.data(), devnull, out[1], err[1], control[0], status[1]);

  close_fd(devnull);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(control[0]);
  close_fd(status[1]);
  for (int fd : {out[0], err[0], control[1], status[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Helper h;
  h.pid_ = pid;
  h.control_ = control[1];
  h.stdout_ = out[0];
  h.stderr_ = err[0];
  h.status_ = status[0];
  return h;
}

Helper::Helper(Helper&& o) noexcept
    : pid_(o.pid_), control_(o.control_), stdout_(o.stdout_), stderr_(o.stderr_), status_(o.status_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.control_ = o.stdout_ = o.stderr_ = o.status_ = -1;
  o.reaped_ = true;
}

Helper::~Helper() {
  close_fd(stdout_);
  close_fd(stderr_);
  close_fd(status_);
  close_fd(control_);  // the helper ends the tree when this closes
  if (pid_ <= 0 || reaped_) return;
  // The helper needs only milliseconds to end the tree; wait for it, bounded.
  for (int i = 0; i < 3000 && !try_reap(); ++i) ::usleep(1000);
  if (!reaped_) force_end();
}

int Helper::release_stdout() {
  int fd = stdout_;
  stdout_ = -1;
  return fd;
}
int Helper::release_stderr() {
  int fd = stderr_;
  stderr_ = -1;
  return fd;
}
int Helper::release_status() {
  int fd = status_;
  status_ = -1;
  return fd;
}

void Helper::request_end() {
  if (control_ < 0) return;
  char byte = 'K';
  // A full or closed pipe needs no second byte: closing is the same request.
  (void)!::send(control_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool Helper::try_reap() {
  if (reaped_ || pid_ <= 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

void Helper::force_end() {
  if (pid_ <= 0) return;
  if (!reaped_) ::kill(pid_, SIGKILL);
  for (int round = 0; round < 200 && kill_session(pid_) > 0; ++round) ::usleep(2000);
  if (!reaped_) {
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
}

int kill_session(pid_t sid) {
  ProcTable t{};
  if (!map_table(t)) return 0;
  std::vector<pid_t> sessions(kMaxProcesses);
  std::size_t count = scan_processes(t, sessions.data());
  int signalled = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (sessions[i] == sid && t.state[i] != 'Z' && ::kill(t.pid[i], SIGKILL) == 0) ++signalled;
  }
  ::munmap(t.pid, kTableBytes);
  return signalled;
}

}  // namespace tovek::device::ops::process_tree
