#include "device/ops/linux/process_table.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovek::device::ops::process_table {
namespace {

constexpr std::size_t kBytes = ProcessTable::kCapacity * (sizeof(Process) + sizeof(pid_t));

// Parses "pid (comm) S ppid ..." from /proc/<pid>/stat.
bool read_stat(pid_t pid, Process& out) {
  char path[32] = "/proc/";
  char digits[16];
  int n = 0;
  for (pid_t v = pid; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  int p = 6;
  while (n > 0) path[p++] = digits[--n];
  for (const char* s = "/stat"; *s; ++s) path[p++] = *s;
  path[p] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t len = ::read(fd, buf, sizeof buf - 1);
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
  out.state = *s++;
  while (*s == ' ') ++s;
  // The fields after the state, from ppid (4th) to num_threads (20th); session is the 6th.
  long fields[17] = {};
  for (int f = 0; f < 17; ++f) {
    while (*s == ' ') ++s;
    const bool negative = *s == '-';
    if (negative) ++s;
    long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    fields[f] = negative ? -v : v;
  }
  out.pid = pid;
  out.ppid = static_cast<pid_t>(fields[0]);
  out.group = static_cast<pid_t>(fields[1]);
  out.session = static_cast<pid_t>(fields[2]);
  out.threads = static_cast<int>(fields[16]);
  out.mark = false;
  return true;
}

struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

ProcessTable::ProcessTable() {
  void* mem = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  rows_ = static_cast<Process*>(mem);
  scratch_ = reinterpret_cast<pid_t*>(rows_ + kCapacity);
}

ProcessTable::~ProcessTable() {
  if (rows_) ::munmap(rows_, kBytes);
}

std::size_t ProcessTable::scan() {
  if (!rows_) return 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t count = 0;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<Dirent64*>(buf + off);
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
      if (!numeric || count >= kCapacity) continue;
      if (read_stat(pid, rows_[count])) ++count;
    }
  }
  ::close(dir);
  return count;
}

}  // namespace tovek::device::ops::process_table
