// tovek-exec-helper: the supervisor of one shell command (see helper_protocol.h for how it is started).
//
// It makes itself a child subreaper and only then starts the shell, so everything the shell starts stays
// a descendant of the helper, also after a double fork or setsid(): orphans are re-parented to the
// nearest subreaper instead of to init. When the shell has exited, or when the agent asks or goes away,
// the helper kills every descendant with SIGKILL, round after round, until it has no children left,
// reports, and exits.
//
// A small program of its own, linked statically where the build allows, so that starting it costs
// little, and single-threaded, so nothing here needs the care a fork of a threaded process does.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/ops/linux/helper_protocol.h"
#include "device/ops/linux/process_table.h"

namespace {

namespace protocol = tovek::device::ops::helper_protocol;
using tovek::device::ops::process_table::ProcessTable;

// About two seconds of rounds; a tree that still has members then holds processes we may not signal.
constexpr int kMaxKillRounds = 400;
constexpr int kChannel = protocol::kChannelFd;
// Only the agent decides when the helper ends: signals the command may aim at it ("kill 0" in a trap, a
// closed channel) are ignored. SIGKILL and SIGSTOP remain; the agent covers both.
constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};

void report(std::int32_t kind, std::int32_t value, int pass_fd = -1) {
  protocol::Report r{kind, value};
  iovec io{&r, sizeof r};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  // A gone agent is no reason to stop: the tree must still be ended.
  while (::sendmsg(kChannel, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Reaps every exited child; notes the shell's status when it is among them.
void reap_children(pid_t shell, bool& shell_reaped, int& shell_status) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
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

void drain(int sigfd) {
  signalfd_siginfo si;
  while (::read(sigfd, &si, sizeof si) > 0) {
  }
}

// Kills every descendant, round after round, until the helper has no children left. Returns the number
// of descendants that could not be signalled in the last round.
int end_tree(int sigfd, pid_t shell, bool& shell_reaped, int& shell_status) {
  ProcessTable* table = nullptr;
  const pid_t self = ::getpid();
  int unkillable = 0;
  for (int round = 0; round < kMaxKillRounds; ++round) {
    reap_children(shell, shell_reaped, shell_status);
    if (!has_children()) break;
    if (!table) table = new (std::nothrow) ProcessTable;
    if (!table || !table->usable()) {
      // Without memory for a table only the shell itself can be reached.
      if (!shell_reaped) ::kill(shell, SIGKILL);
      ::poll(nullptr, 0, 5);
      continue;
    }
    ProcessTable& t = *table;
    const std::size_t count = t.scan();
    pid_t* marked = t.scratch();
    // Mark descendants, pass after pass, until no process joins; the marked list stays short (only the
    // command's own processes), so each pass is cheap.
    std::size_t marked_count = 0;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (t[i].mark) continue;
        bool child_of_marked = t[i].ppid == self;
        for (std::size_t j = 0; !child_of_marked && j < marked_count; ++j) child_of_marked = marked[j] == t[i].ppid;
        if (child_of_marked) {
          t[i].mark = true;
          marked[marked_count++] = t[i].pid;
          changed = true;
        }
      }
    }
    int signalled = 0;
    unkillable = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!t[i].mark || t[i].state == 'Z') continue;
      if (::kill(t[i].pid, SIGKILL) == 0) {
        ++signalled;
      } else if (errno == EPERM) {
        ++unkillable;
      }
    }
    if (signalled == 0 && unkillable > 0) break;
    // Give the kernel a moment to deliver the kills and re-parent orphans; SIGCHLD wakes us early.
    pollfd pfd{sigfd, POLLIN, 0};
    if (::poll(&pfd, sigfd >= 0 ? 1 : 0, 5) > 0) drain(sigfd);
  }
  delete table;
  return unkillable;
}

// The shell's side of the start, between fork and exec. It reports the shell's pidfd itself, before any
// of the command runs: a command that stops or kills the helper at once can no longer keep its own end
// from the agent.
[[noreturn]] void become_shell(const char* cwd, const char* program, char** argv, const sigset_t& none) {
  // Its own process group, as a new console process group would be: group signals the command sends
  // stay within the command.
  ::setpgid(0, 0);
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  report(protocol::Report::started, ::getpid(), self);
  if (self >= 0) ::close(self);
  // Dispositions the helper ignores would survive exec: the command gets the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : kIgnored) ::sigaction(sig, &dfl, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::chdir(cwd) != 0) {
    error = errno;
  } else {
    ::execve(program, argv, environ);
    error = errno;
  }
  report(protocol::Report::spawn_failed, error);
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  struct stat channel_stat {};
  if (argc < 4 || ::fstat(kChannel, &channel_stat) != 0 || !S_ISSOCK(channel_stat.st_mode)) return 2;
  ::fcntl(kChannel, F_SETFD, FD_CLOEXEC);
  const char* cwd = argv[1];
  const char* program = argv[2];

  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : kIgnored) ::sigaction(sig, &ignore, nullptr);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  const int sigfd = ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

  sigset_t none;
  sigemptyset(&none);
  const pid_t shell = ::fork();
  if (shell == 0) become_shell(cwd, program, argv + 3, none);
  if (shell < 0) {
    report(protocol::Report::spawn_failed, errno);
    return 0;
  }
  // The output pipes belong to the shell now: they must reach their end when the tree has.
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (devnull >= 0) {
      ::dup2(devnull, fd);
    } else {
      ::close(fd);
    }
  }
  if (devnull > 2) ::close(devnull);

  bool shell_reaped = false;
  int shell_status = 0;
  for (;;) {
    pollfd fds[2] = {{kChannel, POLLIN, 0}, {sigfd, POLLIN, 0}};
    const int ready = ::poll(fds, sigfd >= 0 ? 2 : 1, sigfd >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (sigfd >= 0 && (fds[1].revents & POLLIN)) drain(sigfd);
    reap_children(shell, shell_reaped, shell_status);
    // The shell's end is the end of the run: what it left behind goes at once.
    if (shell_reaped) break;
    // A byte, end of file (the agent dropped us or died) or an error all mean: end the tree.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
  }
  const bool was_reaped = shell_reaped;
  if (was_reaped) report(protocol::Report::exited, shell_status);
  const int unkillable = end_tree(sigfd, shell, shell_reaped, shell_status);
  if (shell_reaped && !was_reaped) report(protocol::Report::exited, shell_status);
  report(protocol::Report::done, unkillable);
  // Closing with the agent's end request unread would make the agent's next read fail with a reset
  // ahead of the reports just sent.
  char byte;
  while (::recv(kChannel, &byte, 1, MSG_DONTWAIT) > 0) {
  }
  return 0;
}
