#include "device/ops/linux/control_group.h"

#include "core/diagnostics.h"
#include "device/ops/linux/process_tree.h"
#include "device/ops/ops_context.h"
#include "platform/systemd_scope.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovek::device::ops::control_group {
namespace {

constexpr long kCgroup2Magic = 0x63677270;  // CGROUP2_SUPER_MAGIC
constexpr char kStrays[] = "strays";
constexpr char kSupervisorGroup[] = "supervisor";

std::string read_control(int dir, const char* file) {
  std::string out;
  const int fd = ::openat(dir, file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A control file kept open, read again from its start (the kernel makes its text anew on every read).
// The kernel hands out as much of the text as the buffer holds, so a read that leaves room had all of
// it: no second read is needed to see the end.
std::string reread_control(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  return out;
}

// Calls `each(name)` for the groups directly below `dir` until it returns false. Read with a descriptor
// of its own, so that sweeps on several threads never share a position in the folder.
template <class Each>
void for_each_child_group(int dir, Each each) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  alignas(8) char entries[4096];
  for (long n; (n = ::syscall(SYS_getdents64, copy, entries, sizeof entries)) > 0;) {
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + off);
      off += e->d_reclen;
      if (e->d_type != DT_DIR || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (!each(std::string(e->d_name))) {
        ::close(copy);
        return;
      }
    }
  }
  ::close(copy);
}

// The names of the groups directly below `dir`.
std::vector<std::string> child_groups(int dir) {
  std::vector<std::string> out;
  for_each_child_group(dir, [&](std::string name) {
    out.push_back(std::move(name));
    return true;
  });
  return out;
}

// Removes the group `name` below `parent`, the groups below it first.
bool remove_tree(int parent, const std::string& name) {
  const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    for (const std::string& child : child_groups(dir)) remove_tree(dir, child);
    ::close(dir);
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// `events` is the group's cgroup.events, kept open; "populated" counts the groups below it too.
bool populated(int events) { return events >= 0 && reread_control(events).find("populated 1") != std::string::npos; }

// No process in it and no group below it (its cgroup.stat counts them): fit to stand idle, or to be
// reused.
bool is_empty(const StateFiles& files) {
  return files.stat && !populated(files.events.get()) &&
         reread_control(files.stat.get()).find("nr_descendants 0\n") != std::string::npos;
}

StateFiles open_state_files(int dir) {
  StateFiles files;
  files.events.reset(::openat(dir, "cgroup.events", O_RDONLY | O_CLOEXEC));
  files.stat.reset(::openat(dir, "cgroup.stat", O_RDONLY | O_CLOEXEC));
  return files;
}

}  // namespace

bool write_control(int dir, const char* file, const char* text) {
  const int fd = ::openat(dir, file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool ok = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  return ok;
}

Group::Group(std::shared_ptr<Subtree> owner, std::string name, UniqueFd dir, StateFiles files)
    : owner_(std::move(owner)), name_(std::move(name)), dir_(std::move(dir)), files_(std::move(files)) {
  if (!files_.events && dir_) files_ = open_state_files(dir_.get());
}

Group::~Group() {
  if (!owner_ || !dir_) return;
  // Dropped before its end: nothing of it may run on. What cannot be removed yet, a sweep removes.
  freeze();
  kill();
  remove();
  owner_->forget(name_);
}

void Group::freeze() const { write_control(dir_.get(), "cgroup.freeze", "1"); }

void Group::thaw() const { write_control(dir_.get(), "cgroup.freeze", "0"); }

void Group::kill() const { write_control(dir_.get(), "cgroup.kill", "1"); }

bool Group::populated() const { return control_group::populated(files_.events.get()); }

void Group::release() {
  if (!owner_ || !dir_) return;
  if (is_empty(files_) && owner_->keep_idle(name_, dir_, files_)) {
    owner_.reset();
    return;
  }
  remove();
}

bool Group::remove() {
  if (!owner_ || !dir_) return true;
  if (!remove_tree(owner_->dir_.get(), name_)) return false;
  dir_.reset();
  files_ = {};
  owner_->forget(name_);
  return true;
}

std::expected<std::shared_ptr<Subtree>, std::string> Subtree::open(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(std::string("the control group folder cannot be opened"));
  struct statfs fs {};
  if (::fstatfs(dir.get(), &fs) != 0 || fs.f_type != kCgroup2Magic) {
    return std::unexpected(std::string("the control group folder is not a cgroup v2 folder"));
  }
  // A group made and removed again: the subtree is ours to write in, and the kernel can kill a group.
  const std::string probe = "probe-" + std::to_string(::getpid());
  if (::mkdirat(dir.get(), probe.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(std::string("no group can be made in the control group folder"));
  }
  const bool can_kill = ::faccessat(dir.get(), (probe + "/cgroup.kill").c_str(), W_OK, 0) == 0;
  ::unlinkat(dir.get(), probe.c_str(), AT_REMOVEDIR);
  if (!can_kill) return std::unexpected(std::string("the kernel cannot kill a control group"));
  UniqueFd procs(::openat(dir.get(), "cgroup.procs", O_RDONLY | O_CLOEXEC));
  auto subtree = std::shared_ptr<Subtree>(new Subtree(path, std::move(dir), std::move(procs)));
  // The supervisor's own group, when it has one here, is never a stray.
  subtree->live_.insert(kSupervisorGroup);
  return subtree;
}

bool Subtree::keep_idle(const std::string& name, UniqueFd& dir, StateFiles& files) {
  std::lock_guard lock(mutex_);
  if (idle_.size() >= kIdleGroups) return false;
  idle_.push_back(Idle{name, std::move(dir), std::move(files)});
  return true;
}

std::expected<Group, int> Subtree::make_group() {
  for (;;) {
    Idle idle;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      idle = std::move(idle_.back());
      idle_.pop_back();
    }
    // Something moved in while it stood idle: that group is ended (as it is dropped), not reused.
    const bool empty = is_empty(idle.files);
    Group group(shared_from_this(), std::move(idle.name), std::move(idle.dir), std::move(idle.files));
    if (empty) return group;
  }
  // Numbered for the whole process: a subtree opened again (a new context) may still hold a group that
  // is being removed.
  static std::atomic<unsigned long long> next{0};
  std::string name;
  int error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = "run-" + std::to_string(++next);
    {
      // Named live before it exists, so that a sweep on another thread never takes it for a stray.
      std::lock_guard lock(mutex_);
      live_.insert(name);
    }
    error = ::mkdirat(dir_.get(), name.c_str(), 0755) == 0 ? 0 : errno;
    if (error != EEXIST) break;
    forget(name);
  }
  UniqueFd dir;
  if (!error) {
    dir.reset(::openat(dir_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      error = errno;
      ::unlinkat(dir_.get(), name.c_str(), AT_REMOVEDIR);
    }
  }
  if (error) {
    forget(name);
    return std::unexpected(error);
  }
  return Group(shared_from_this(), std::move(name), std::move(dir));
}

void Subtree::forget(const std::string& name) {
  std::lock_guard lock(mutex_);
  live_.erase(name);
}

std::vector<Group> Subtree::strays(pid_t keep) {
  std::vector<Group> out;
  {
    // An idle group that a process moved into (or into a group below it) is a stray too. One that only
    // has an empty group below it holds nothing; it is not reused (make_group drops it).
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (!populated(it->files.events.get())) {
        ++it;
        continue;
      }
      out.emplace_back(shared_from_this(), std::move(it->name), std::move(it->dir), std::move(it->files));
      it = idle_.erase(it);
    }
  }
  // Processes at the top: moved into a group of their own, which is then ended like any other.
  std::istringstream procs(procs_ ? reread_control(procs_.get()) : read_control(dir_.get(), "cgroup.procs"));
  UniqueFd strays;  // made and opened at the first such process
  for (pid_t pid; procs >> pid;) {
    if (pid == keep) continue;
    if (!strays) {
      if (::mkdirat(dir_.get(), kStrays, 0755) != 0 && errno != EEXIST) break;
      strays.reset(::openat(dir_.get(), kStrays, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!strays) break;
    }
    write_control(strays.get(), "cgroup.procs", std::to_string(pid).c_str());
  }
  for (const std::string& name : child_groups(dir_.get())) {
    {
      // Taken as live while it is ended, so that no other sweep takes it too.
      std::lock_guard lock(mutex_);
      if (!live_.insert(name).second) continue;
    }
    UniqueFd dir(::openat(dir_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      forget(name);
      continue;
    }
    out.emplace_back(shared_from_this(), name, std::move(dir));
  }
  return out;
}

}  // namespace tovek::device::ops::control_group

namespace tovek::device::ops {

std::shared_ptr<control_group::Subtree> ExecContainment::subtree(const std::string& helper_program) const {
  std::call_once(once_, [&] {
    std::string reason;
    const int supervisor = process_tree::supervisor_pid(helper_program);
    if (auto folder = source_(supervisor)) {
      if (auto opened = control_group::Subtree::open(*folder)) {
        subtree_ = std::move(*opened);
      } else {
        reason = opened.error();
      }
    } else {
      reason = folder.error();
    }
    if (subtree_) {
      core::diag("device exec contains commands in control groups");
    } else {
      core::diag("device exec contains commands with a subreaper only: {}", {reason});
    }
    chosen_.store(true, std::memory_order_release);
  });
  return subtree_;
}

}  // namespace tovek::device::ops

namespace tovek::device::ops::control_group {

std::expected<std::string, std::string> group_folder_of(int pid) {
  std::string relative;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("0::")) relative = line.substr(3);
    }
  }
  if (relative.empty()) return std::unexpected(std::string("no cgroup v2 hierarchy"));
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, numbers, root, mount_point;
    fields >> id >> parent >> numbers >> root >> mount_point;
    // The mount shows the hierarchy from `root` down; the folder must lie below it.
    if (root != "/" && !relative.starts_with(root)) continue;
    const std::string below = root == "/" ? relative : relative.substr(root.size());
    return mount_point + (below == "/" ? "" : below);
  }
  return std::unexpected(std::string("no cgroup v2 hierarchy is mounted"));
}

std::expected<std::string, std::string> own_group_folder() { return group_folder_of(::getpid()); }

std::expected<std::string, std::string> delegated_by_systemd(int supervisor_pid, const std::string& bus_address) {
  if (supervisor_pid <= 0) return std::unexpected(std::string("the exec supervisor does not run"));
  const std::string unit = "tovek-exec-" + std::to_string(::getpid()) + ".scope";
  platform::ScopeRequest request;
  request.unit = unit;
  request.pid = supervisor_pid;
  request.description = "Tovek device commands";
  request.bus_address = bus_address;
  if (auto started = platform::start_delegated_scope(request); !started) return std::unexpected(started.error());
  // The manager moves the supervisor into the scope as it starts it; the call returns when the job is
  // queued, so the move is watched for, briefly.
  std::string folder;
  for (int i = 0; i < 400; ++i) {
    auto now = group_folder_of(supervisor_pid);
    if (now && now->ends_with("/" + unit)) {
      folder = *now;
      break;
    }
    ::usleep(5000);
  }
  if (folder.empty()) return std::unexpected(std::string("the systemd user manager did not start the scope"));
  // The supervisor moves to a group of its own, so that the scope's top holds no process and each run's
  // group sits beside it.
  const std::string supervisor_group = folder + "/" + kSupervisorGroup;
  const int dir = ::mkdir(supervisor_group.c_str(), 0755) == 0 || errno == EEXIST
                      ? ::open(supervisor_group.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : -1;
  const bool moved = dir >= 0 && write_control(dir, "cgroup.procs", std::to_string(supervisor_pid).c_str());
  if (dir >= 0) ::close(dir);
  if (!moved) return std::unexpected(std::string("the scope's subtree cannot be divided"));
  return folder;
}

}  // namespace tovek::device::ops::control_group
