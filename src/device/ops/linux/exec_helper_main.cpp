// tovek-exec-helper: the supervisor of the agent's shell commands (see helper_protocol.h).
//
// One supervisor process lives beside the agent. For each command it forks a run helper, which is
// cheap: the supervisor is a small static program, so there is little to copy, and nothing is executed
// but the shell. The run helper makes itself a child subreaper and only then starts the shell, so
// everything the shell starts stays a descendant of it, also after a double fork or setsid(): orphans
// are re-parented to the nearest subreaper instead of to init. When the run has a control group, the
// shell joins it before anything of the command runs, and the agent ends the group; the subreaper then
// only backs it up. When the shell has exited, or when the agent asks or goes away, the run helper
// stops every descendant (until a sweep finds none it had not stopped, so a tree that is still forking
// stands still), then kills them, until none is left or a few seconds have passed; it reports and
// exits.
//
// The supervisor is a subreaper too: when a command kills its run helper, what the run helper held is
// re-parented to the supervisor, which ends all of it (a child that left the session with setsid()
// included) and tells the agent.
//
// Single-threaded, so nothing here needs the care a fork of a threaded process does.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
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

// How long ending a tree may take; a tree that still has members then holds processes we may not signal.
constexpr long kEndMillis = 3000;
// Of which stopping it may take at most this much; the kills follow in any case.
constexpr long kStopMillis = 2000;
constexpr int kChannel = protocol::kChannelFd;
// Only the agent decides when a helper ends: signals a command may aim at it ("kill 0" in a trap, a
// closed channel) are ignored. SIGKILL and SIGSTOP remain; the agent and the supervisor cover both.
constexpr int kIgnored[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Decimal text of a non-negative number into `out` (room for 12); returns its length.
int decimal(long v, char* out) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 12);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// "/proc/<pid>" followed by `rest`.
void proc_path(char* out, pid_t pid, const char* rest) {
  std::memcpy(out, "/proc/", 6);
  int p = 6 + decimal(pid, out + 6);
  while (*rest) out[p++] = *rest++;
  out[p] = '\0';
}

void report(int channel, std::int32_t kind, std::int32_t value, int pass_fd = -1) {
  const protocol::Report r{kind, value};
  // A gone agent is no reason to stop: the tree must still be ended.
  while (protocol::send_with_descriptors(channel, &r, sizeof r, &pass_fd, pass_fd >= 0 ? 1 : 0, MSG_NOSIGNAL) < 0 &&
         errno == EINTR) {
  }
}

void drain(int sigfd) {
  signalfd_siginfo si;
  while (::read(sigfd, &si, sizeof si) > 0) {
  }
}

int child_signal_fd() {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  return ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
}

void ignore_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : kIgnored) ::sigaction(sig, &ignore, nullptr);
}

bool has_children() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves a zombie to be reaped; ECHILD means no child at all.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Sends `sig` to every process below `root` (following each thread's list of children, which is quick
// enough to catch up with a chain of forks) that `keep` does not protect and that is not in `seen` yet;
// returns how many it newly signalled.
template <class Keep>
int signal_below(pid_t root, Keep keep, int sig, std::vector<pid_t>& seen) {
  std::vector<pid_t> todo{root};
  int fresh = 0;
  char path[64];
  char buf[4096];
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    proc_path(path, pid, "/task");
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    alignas(8) char entries[2048];
    for (long n; (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
      for (long off = 0; off < n;) {
        const char* name = entries + off + 19;  // d_name of a linux_dirent64
        off += *reinterpret_cast<unsigned short*>(entries + off + 16);
        if (name[0] < '0' || name[0] > '9') continue;
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        const int children = ::openat(fd, "children", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        if (children < 0) continue;
        const ssize_t len = ::read(children, buf, sizeof buf - 1);
        ::close(children);
        for (ssize_t i = 0; i < len;) {
          long child = 0;
          while (i < len && buf[i] >= '0' && buf[i] <= '9') child = child * 10 + (buf[i++] - '0');
          ++i;
          if (child <= 0 || (pid == root && keep(static_cast<pid_t>(child)))) continue;
          bool known = false;
          for (pid_t s : seen) known = known || s == child;
          if (!known) {
            ::kill(static_cast<pid_t>(child), sig);
            seen.push_back(static_cast<pid_t>(child));
            ++fresh;
          }
          todo.push_back(static_cast<pid_t>(child));
        }
      }
    }
    ::close(dir);
  }
  return fresh;
}

// Ends every process below this one that `keep` does not protect (with its own subtree): stops them,
// sweep after sweep, until a sweep finds none it had not stopped, then kills them round after round
// until none is left or kEndMillis have passed; `reap` is called to wait for this process's own
// children. Returns the number that could not be signalled in the last round. With nothing to keep, a
// process without children is done at once, without looking at the process table.
template <class Keep, class Reap>
int kill_descendants(int sigfd, bool keeps_some, Keep keep, Reap reap) {
  ProcessTable* table = nullptr;
  const pid_t self = ::getpid();
  int unkillable = 0;
  const long start = now_ms();
  std::vector<pid_t> stopped;
  // Stopping ends after two sweeps in a row that find no one new: a member caught between its parent's
  // exit and its move to this process can be missing from one sweep.
  for (int quiet = 0;;) {
    reap();
    if (!keeps_some && !has_children()) break;
    if (quiet < 2 && now_ms() - start < kStopMillis) {
      quiet = signal_below(self, keep, SIGSTOP, stopped) > 0 ? 0 : quiet + 1;
      continue;
    }
    // Quick kills along the lists of children first, then a look at the whole process table for
    // whatever those lists do not show.
    std::vector<pid_t> killed;
    signal_below(self, keep, SIGKILL, killed);
    if (!table) table = new (std::nothrow) ProcessTable;
    if (!table || !table->usable()) break;
    ProcessTable& t = *table;
    const std::size_t count = t.scan();
    pid_t* marked = t.scratch();
    // Mark descendants, pass after pass, until no process joins; the marked list stays short (only the
    // commands' own processes), so each pass is cheap.
    std::size_t marked_count = 0;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (t[i].mark) continue;
        bool below = t[i].ppid == self && !keep(t[i].pid);
        for (std::size_t j = 0; !below && j < marked_count; ++j) below = marked[j] == t[i].ppid;
        if (below) {
          t[i].mark = true;
          marked[marked_count++] = t[i].pid;
          changed = true;
        }
      }
    }
    int signalled = 0;
    int live = 0;
    unkillable = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!t[i].mark || !t[i].live()) continue;
      ++live;
      if (::kill(t[i].pid, SIGKILL) == 0) {
        ++signalled;
      } else if (errno == EPERM) {
        ++unkillable;
      }
    }
    if (live == 0 || (signalled == 0 && unkillable > 0) || now_ms() - start >= kEndMillis) break;
    // Give the kernel a moment to deliver the kills and re-parent orphans; SIGCHLD wakes us early.
    pollfd pfd{sigfd, POLLIN, 0};
    if (::poll(&pfd, sigfd >= 0 ? 1 : 0, 5) > 0) drain(sigfd);
  }
  // A child that became a zombie after this round's reap counted as gone in the scan: collected here,
  // or the shell's exit status would be lost.
  reap();
  delete table;
  return unkillable;
}

// ---- The run helper: one command. ----

struct Launch {
  const char* cwd = nullptr;
  const char* program = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int group_dir = -1;   // the run's control group folder, when it has one
  bool joined = false;  // started in it already
};

// Reads the launch from the memfd; its strings stay in the mapping.
bool read_launch(int fd, Launch& launch) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 8) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (mem == MAP_FAILED) return false;
  char* p = static_cast<char*>(mem);
  char* const end = p + size;
  std::uint32_t counts[2];
  std::memcpy(counts, p, sizeof counts);
  p += sizeof counts;
  auto next = [&]() -> char* {
    char* s = p;
    while (p < end && *p != '\0') ++p;
    if (p >= end) return nullptr;
    ++p;
    return s;
  };
  launch.cwd = next();
  launch.program = next();
  if (!launch.cwd || !launch.program || counts[0] == 0) return false;
  for (std::uint32_t i = 0; i < counts[0]; ++i) {
    char* s = next();
    if (!s) return false;
    launch.argv.push_back(s);
  }
  for (std::uint32_t i = 0; i < counts[1]; ++i) {
    char* s = next();
    if (!s) return false;
    launch.envp.push_back(s);
  }
  launch.argv.push_back(nullptr);
  launch.envp.push_back(nullptr);
  return true;
}

// The shell's side of the start, before it executes the program. It reports the shell's pidfd itself,
// before any of the command runs: a command that stops or kills its helper at once can no longer keep
// its own end from the agent. It shares the helper's memory until then, so it changes nothing in it.
[[noreturn]] void become_shell(const Launch& launch) {
  // Its own process group, as a new console process group would be: group signals the command sends
  // stay within the command.
  ::setpgid(0, 0);
  // Into the run's group first: from here on, whatever the command starts is in it. Should that fail,
  // the run helper's subreaper still holds the tree.
  if (launch.group_dir >= 0 && !launch.joined) {
    const int procs = ::openat(launch.group_dir, "cgroup.procs", O_WRONLY | O_CLOEXEC);
    if (procs >= 0) {
      char text[12];
      (void)!::write(procs, text, static_cast<std::size_t>(decimal(::getpid(), text)));
      ::close(procs);
    }
  }
  const int self = pidfd_of(::getpid());
  report(kChannel, protocol::Report::started, ::getpid(), self);
  if (self >= 0) ::close(self);
  // Dispositions the helper ignores would survive exec: the command gets the defaults and no mask.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : kIgnored) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::chdir(launch.cwd) != 0) {
    error = errno;
  } else {
    ::execve(launch.program, launch.argv.data(), launch.envp.data());
    error = errno;
  }
  report(kChannel, protocol::Report::spawn_failed, error);
  ::_exit(127);
}

int shell_main(void* launch) { become_shell(*static_cast<const Launch*>(launch)); }

#if defined(__x86_64__)
// clone3 for a child that borrows this process's memory: it starts on its own stack, where C code could
// not go on from the system call, so it calls `fn(arg)` from here and exits with its result.
extern "C" long tovek_clone3_call(void* args, unsigned long size, int (*fn)(void*), void* arg);
asm(R"(
  .text
  .globl tovek_clone3_call
  .type tovek_clone3_call, @function
tovek_clone3_call:
  mov %rdx, %r8
  mov %rcx, %r9
  mov $435, %eax
  syscall
  test %rax, %rax
  jnz 1f
  xor %ebp, %ebp
  mov %r9, %rdi
  call *%r8
  mov %eax, %edi
  mov $60, %eax
  syscall
1:
  ret
  .size tovek_clone3_call, .-tovek_clone3_call
)");

struct CloneArgs {
  std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size, cgroup;
};

// The shell started straight into its group (CLONE_INTO_CGROUP), which spares it the move; -1 with
// errno when the kernel cannot.
pid_t clone_into_group(const Launch& launch, char* stack, std::size_t stack_size) {
  constexpr std::uint64_t kCloneIntoCgroup = 0x200000000ULL;
  CloneArgs args{};
  args.flags = CLONE_VM | CLONE_VFORK | kCloneIntoCgroup;
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<std::uint64_t>(stack);
  args.stack_size = stack_size;
  args.cgroup = static_cast<std::uint64_t>(launch.group_dir);
  const long r = tovek_clone3_call(&args, sizeof args, shell_main, const_cast<Launch*>(&launch));
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return static_cast<pid_t>(r);
}
#endif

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

// The shell's stack while it borrows the helper's memory.
alignas(16) char shell_stack[64 * 1024];

// What a run helper sets up before it knows its run: its own session (so the agent's terminal and
// process group signals do not reach the command), the subreaper mark, its descriptors. A spare does
// this ahead of time, so that the run itself starts at once.
struct Prepared {
  int sigfd = -1;
  int devnull = -1;
  int self = -1;  // a pidfd of this process, for the agent
};

Prepared prepare_helper() {
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  Prepared p;
  p.sigfd = child_signal_fd();
  p.devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  p.self = pidfd_of(::getpid());
  // The pages a run writes first, written now: after the fork they are still shared with the supervisor
  // and would otherwise be copied on the run's own time.
  std::memset(shell_stack, 0, sizeof shell_stack);
  volatile char stack_area[32 * 1024];
  for (std::size_t i = 0; i < sizeof stack_area; i += 4096) stack_area[i] = 0;
  if (void* heap = std::malloc(64 * 1024)) {
    std::memset(heap, 0, 64 * 1024);
    std::free(heap);
  }
  return p;
}

// Runs in the process the supervisor forked: `fds` are the channel, the two pipes and the launch.
[[noreturn]] void run_helper(const int (&fds)[protocol::kRunDescriptorsWithGroup], const Prepared& prepared) {
  report(fds[0], protocol::Report::helper, ::getpid(), prepared.self);
  Launch launch;
  const bool have_launch = read_launch(fds[3], launch);
  // Descriptors at their places (0 /dev/null, 1 and 2 the pipes, 3 the channel, 4 the signal descriptor
  // when there is one: without it the loop below polls; 5 the group's folder when there is one);
  // everything else of the supervisor's is closed. A run that cannot have them is told so on its
  // channel.
  const int devnull = prepared.devnull >= 0 ? prepared.devnull : ::open("/dev/null", O_RDWR | O_CLOEXEC);
  constexpr int kPlaces = 6;
  const int wanted[kPlaces] = {devnull, fds[1], fds[2], fds[0], prepared.sigfd, fds[4]};
  int high[kPlaces] = {-1, -1, -1, -1, -1, -1};
  int error = devnull < 0 ? errno : 0;
  for (int i = 0; i < kPlaces && !error; ++i) {
    if (wanted[i] < 0) continue;  // only the last two may be missing
    high[i] = ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 64);
    if (high[i] < 0) error = errno;
  }
  if (error) {
    report(fds[0], protocol::Report::spawn_failed, error);
    ::_exit(0);
  }
  for (int i = 0; i < kPlaces; ++i) {
    if (high[i] >= 0 && ::dup2(high[i], i) < 0) ::_exit(1);
    if (high[i] < 0) ::close(i);
    if (i >= kChannel) ::fcntl(i, F_SETFD, FD_CLOEXEC);
  }
  ::syscall(SYS_close_range, kPlaces, ~0U, 0);
  const int sigfd = prepared.sigfd >= 0 ? 4 : -1;
  launch.group_dir = fds[4] >= 0 ? 5 : -1;
  if (!have_launch) {
    report(kChannel, protocol::Report::spawn_failed, EINVAL);
    ::_exit(0);
  }

  // Started the way posix_spawn starts a program: the child borrows this process's memory, on a stack of
  // its own, until it executes the shell, and this process waits until then. Nothing is copied. With a
  // group, the kernel starts it in the group where it can; the shell then need not move itself.
  pid_t shell = -1;
#if defined(__x86_64__)
  if (launch.group_dir >= 0) {
    launch.joined = true;
    shell = clone_into_group(launch, shell_stack, sizeof shell_stack);
    if (shell < 0) launch.joined = false;
  }
#endif
  if (shell < 0) {
    shell = ::clone(shell_main, shell_stack + sizeof shell_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                    const_cast<Launch*>(&launch));
  }
  if (shell < 0) {
    report(kChannel, protocol::Report::spawn_failed, errno);
    ::_exit(0);
  }
  // The output pipes belong to the shell now: they must reach their end when the tree has.
  ::dup2(0, 1);
  ::dup2(0, 2);
  if (launch.group_dir >= 0) ::close(launch.group_dir);

  bool shell_reaped = false;
  int shell_status = 0;
  for (;;) {
    pollfd fds_to_watch[2] = {{kChannel, POLLIN, 0}, {sigfd, POLLIN, 0}};
    const int ready = ::poll(fds_to_watch, sigfd >= 0 ? 2 : 1, sigfd >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (sigfd >= 0 && (fds_to_watch[1].revents & POLLIN)) drain(sigfd);
    reap_children(shell, shell_reaped, shell_status);
    // The shell's end is the end of the run: what it left behind goes at once.
    if (shell_reaped) break;
    // A byte, end of file (the agent dropped the run or died) or an error all mean: end the tree.
    if (fds_to_watch[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
  }
  const bool was_reaped = shell_reaped;
  if (was_reaped) report(kChannel, protocol::Report::exited, shell_status);
  const int unkillable = kill_descendants(
      sigfd, false, [](pid_t) { return false; }, [&] { reap_children(shell, shell_reaped, shell_status); });
  if (shell_reaped && !was_reaped) report(kChannel, protocol::Report::exited, shell_status);
  report(kChannel, protocol::Report::done, unkillable);
  // Closing with the agent's end request unread would make the agent's next read fail with a reset
  // ahead of the reports just sent.
  char byte;
  while (::recv(kChannel, &byte, 1, MSG_DONTWAIT) > 0) {
  }
  ::_exit(0);
}

// ---- The supervisor. ----

struct Run {
  pid_t pid;
  int channel;  // kept, to tell the agent when a killed run helper's leftovers are ended
};

// One run request from the agent: 1 with its descriptors, 0 for none (nothing waiting, or a malformed
// request, which is dropped: the agent then sees its channel end without a word), -1 when the agent is
// gone.
int receive_request(int control, int (&fds)[protocol::kRunDescriptorsWithGroup], bool wait) {
  char byte = 0;
  protocol::Received got;
  do {
    got = protocol::receive_with_descriptors(control, &byte, 1, fds, wait ? 0 : MSG_DONTWAIT);
  } while (got.bytes < 0 && errno == EINTR);
  if (got.bytes < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  if (got.bytes == 0) return -1;
  const int count = got.descriptors;
  if (byte == protocol::kRunRequest &&
      (count == protocol::kRunDescriptors || count == protocol::kRunDescriptorsWithGroup) && !got.truncated) {
    if (count == protocol::kRunDescriptors) fds[protocol::kRunDescriptors] = -1;
    return 1;
  }
  for (int i = 0; i < count; ++i) ::close(fds[i]);
  return 0;
}

// In the spare, the supervisor's end of the hand-off; the spare's own descriptors are only these two.
constexpr int kHandoffFd = kChannel + 1;

// A run helper forked ahead of time, so that a run starts without waiting for a fork: it waits for the
// next request itself, tells the supervisor it took one (its pid, with the run's channel), and runs it.
[[noreturn]] void spare_main(int handoff) {
  if (handoff != kHandoffFd && ::dup2(handoff, kHandoffFd) < 0) ::_exit(1);
  ::syscall(SYS_close_range, kHandoffFd + 1, ~0U, 0);
  const Prepared prepared = prepare_helper();
  int fds[protocol::kRunDescriptorsWithGroup];
  for (;;) {
    const int got = receive_request(kChannel, fds, true);
    if (got < 0) ::_exit(0);  // the agent is gone
    if (got > 0) break;
  }
  report(kHandoffFd, protocol::Report::helper, ::getpid(), fds[0]);
  ::close(kHandoffFd);
  run_helper(fds, prepared);
}

// Spares kept ready: one for each request a connection may have in flight, so that requests arriving
// together each start at once; the supervisor forks the next ones while those run.
constexpr std::size_t kSpares = 8;

class Supervisor {
 public:
  explicit Supervisor(int sigfd) : sigfd_(sigfd) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
      handoff_ = pair[0];
      spare_end_ = pair[1];
    }
  }

  int run() {
    for (;;) {
      while (spares_.size() < kSpares && spare_end_ >= 0 && fork_spare()) {
      }
      // While spares wait, the requests are theirs to read; the supervisor only watches for the agent's end.
      pollfd fds[3] = {
          {kChannel, static_cast<short>(spares_.empty() ? POLLIN : 0), 0}, {sigfd_, POLLIN, 0}, {handoff_, POLLIN, 0}};
      const int ready = ::poll(fds, 3, sigfd_ >= 0 ? -1 : 50);
      if (ready < 0 && errno != EINTR) return 1;
      // Hand-offs first: a run helper is known before its end can be seen.
      if (fds[2].revents & POLLIN) take_handoffs();
      if (fds[1].revents & POLLIN) drain(sigfd_);
      reap();
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        // The agent is gone: the run helpers see their own channels end and finish on their own.
        for (pid_t spare : spares_) ::kill(spare, SIGKILL);
        return 0;
      }
      if (fds[0].revents & POLLIN) {
        int request[protocol::kRunDescriptorsWithGroup];
        const int got = receive_request(kChannel, request, false);
        if (got < 0) return 0;
        if (got > 0) start_directly(request);
      }
    }
  }

 private:
  // True when a spare was forked. Without spares, requests are taken here and forked for one by one.
  bool fork_spare() {
    const pid_t pid = ::fork();
    if (pid == 0) spare_main(spare_end_);
    if (pid > 0) {
      spares_.push_back(pid);
      return true;
    }
    // None at all: no more are tried.
    if (spares_.empty()) {
      ::close(spare_end_);
      spare_end_ = -1;
    }
    return false;
  }

  // Forgets `pid` as a spare; true when it was one.
  bool drop_spare(pid_t pid) {
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      if (*it != pid) continue;
      spares_.erase(it);
      return true;
    }
    return false;
  }

  bool is_spare(pid_t pid) const {
    for (pid_t spare : spares_) {
      if (spare == pid) return true;
    }
    return false;
  }

  void start_directly(int (&request)[protocol::kRunDescriptorsWithGroup]) {
    const pid_t pid = ::fork();
    if (pid == 0) run_helper(request, prepare_helper());
    if (pid > 0) {
      runs_.push_back(Run{pid, request[0]});
      request[0] = -1;
    }
    for (int fd : request) {
      if (fd >= 0) ::close(fd);
    }
  }

  void take_handoffs() {
    for (;;) {
      protocol::Report r;
      int fds[1] = {-1};
      const protocol::Received got = protocol::receive_with_descriptors(handoff_, &r, sizeof r, fds, MSG_DONTWAIT);
      const int channel = got.descriptors > 0 ? fds[0] : -1;
      if (got.bytes != static_cast<ssize_t>(sizeof r)) {
        if (channel >= 0) ::close(channel);
        return;
      }
      runs_.push_back(Run{r.value, channel});
      drop_spare(r.value);  // taken: the next one is forked at once
    }
  }

  bool is_kept(pid_t pid) const {
    if (is_spare(pid)) return true;
    for (const Run& r : runs_) {
      if (r.pid == pid) return true;
    }
    return false;
  }

  // Reaps exited children that are neither run helpers nor the spare (those are reaped by reap()).
  void reap_orphans() {
    for (;;) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
      if (is_kept(info.si_pid)) return;  // ended meanwhile: left for reap()
      ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
  }

  // Reaps what ended. A run helper that did not end by itself (it was killed) leaves its tree to the
  // supervisor, which ends it and tells the agent.
  void reap() {
    for (;;) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) return;
      // A spare that took a run and has ended already sent its hand-off before it ended, but the hand-off
      // can still be unread: read it first, or its run (and the channel kept for it) would never be let go.
      if (is_spare(info.si_pid)) take_handoffs();
      if (drop_spare(info.si_pid)) continue;  // killed while it waited
      for (auto it = runs_.begin(); it != runs_.end(); ++it) {
        if (it->pid != info.si_pid) continue;
        const bool ended_by_itself = info.si_code == CLD_EXITED && info.si_status == 0;
        const Run run = *it;
        runs_.erase(it);
        if (!ended_by_itself) {
          const int unkillable = kill_descendants(
              sigfd_, true, [&](pid_t pid) { return is_kept(pid); }, [&] { reap_orphans(); });
          if (run.channel >= 0) report(run.channel, protocol::Report::done, unkillable);
        }
        if (run.channel >= 0) ::close(run.channel);
        break;
      }
    }
  }

  const int sigfd_;
  int handoff_ = -1;
  int spare_end_ = -1;
  std::vector<pid_t> spares_;
  std::vector<Run> runs_;
};

int supervise() {
  struct stat control_stat {};
  if (::fstat(kChannel, &control_stat) != 0 || !S_ISSOCK(control_stat.st_mode)) return 2;
  ::fcntl(kChannel, F_SETFD, FD_CLOEXEC);
  // Holds no folder of the agent's busy.
  if (::chdir("/") != 0) return 2;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ignore_signals();
  Supervisor supervisor(child_signal_fd());
  return supervisor.run();
}

}  // namespace

int main() { return supervise(); }
