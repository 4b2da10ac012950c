// The control groups of the shell commands: a cgroup v2 subtree this process may write in (delegated by
// the user's systemd manager, or handed in by a test), with one child group per run.
//
// A group is the kernel's counterpart of a kill-on-close job: nothing leaves a group for one outside the
// subtree without rights the user does not have, `cgroup.freeze` stops a tree that is still forking,
// `cgroup.kill` ends every process in it at once, and `cgroup.events` says when none is left.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "device/ops/linux/unique_fd.h"

namespace tovek::device::ops::control_group {

class Subtree;

// A group's cgroup.events and cgroup.stat, kept open: each look reads them again from the start.
struct StateFiles {
  UniqueFd events;
  UniqueFd stat;
};

// One run's group. Ending it is the caller's: freeze, kill, wait until it is empty, remove. A group
// dropped unremoved is frozen and killed on the way, and removed by a later sweep if it cannot be now.
class Group {
 public:
  // `files` are the group's state files when the caller holds them open already.
  Group(std::shared_ptr<Subtree> owner, std::string name, UniqueFd dir, StateFiles files = {});
  Group(Group&&) noexcept = default;
  Group& operator=(Group&&) noexcept = default;
  ~Group();

  // A descriptor of the group's folder, for the shell to join it.
  int dir() const { return dir_.get(); }
  const std::shared_ptr<Subtree>& subtree() const { return owner_; }
  // Stops every process in the group and below it, lets them go on again; ends them all.
  void freeze() const;
  void thaw() const;
  void kill() const;
  // False once no process is left in the group or below it (or the group cannot be read).
  bool populated() const;
  // Removes the group and any group a command made below it; true when it is gone.
  bool remove();
  // For a run that is over: an empty group without groups below it is kept for a later run (making and
  // removing a group costs more than the rest of a short command's containment); any other is removed.
  void release();

 private:
  std::shared_ptr<Subtree> owner_;
  std::string name_;
  UniqueFd dir_;
  StateFiles files_;
};

class Subtree : public std::enable_shared_from_this<Subtree> {
 public:
  // The subtree at `path`, when it is a cgroup v2 folder in which this process can make groups; the
  // reason otherwise (short, for the line that says how commands are contained).
  static std::expected<std::shared_ptr<Subtree>, std::string> open(const std::string& path);

  const std::string& path() const { return path_; }
  // A new group for one run, or the errno of the failure.
  std::expected<Group, int> make_group();
  // What sits in the subtree outside the live runs' groups, as groups to end like a run's: groups a
  // command made beside its own, groups of runs that could not be removed when they ended, and
  // processes moved to the subtree's top (except `keep`, the supervisor when it lives there), which are
  // moved into a group of their own first.
  std::vector<Group> strays(pid_t keep = 0);

 private:
  friend class Group;
  Subtree(std::string path, UniqueFd dir, UniqueFd procs)
      : path_(std::move(path)), dir_(std::move(dir)), procs_(std::move(procs)) {}
  void forget(const std::string& name);
  bool keep_idle(const std::string& name, UniqueFd& dir, StateFiles& files);

  struct Idle {
    std::string name;
    UniqueFd dir;
    StateFiles files;
  };
  // One for each request a connection may have in flight: eight short commands at once each find one.
  static constexpr std::size_t kIdleGroups = 8;

  const std::string path_;
  const UniqueFd dir_;
  const UniqueFd procs_;        // the top's cgroup.procs, kept open for the sweeps
  std::mutex mutex_;            // held briefly, for the names below
  std::set<std::string> live_;  // the runs' groups, the idle ones among them
  std::vector<Idle> idle_;
};

// Writes `text` to the control file `file` of the group folder `dir`; false when that fails.
bool write_control(int dir, const char* file, const char* text);

// Asks the user's systemd manager, over the session bus (or the bus at `bus_address`), for a scope
// holding the exec supervisor, with its subtree delegated (`Delegate=yes`); moves the supervisor into a
// group "supervisor" of it, beside which the runs' groups go. The scope's folder, or the reason there
// is none.
std::expected<std::string, std::string> delegated_by_systemd(int supervisor_pid, const std::string& bus_address = {});

// The cgroup v2 folder of a process (or of this one), from /proc/<pid>/cgroup and the mount table; the
// reason when there is no cgroup v2 hierarchy.
std::expected<std::string, std::string> group_folder_of(int pid);
std::expected<std::string, std::string> own_group_folder();

}  // namespace tovek::device::ops::control_group
