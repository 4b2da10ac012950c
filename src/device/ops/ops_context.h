// The immutable context every device operation receives: the home directory, the path policy and the
// shell program, built once at setup.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ops/path_policy.h"

namespace tovek::device::ops {

namespace control_group {
class Subtree;
}

// Where the runs of "exec" get control groups of their own (Linux): given the exec supervisor's process
// id, the folder of a cgroup v2 subtree this process may write in, or the reason there is none.
using ControlGroupSource = std::function<std::expected<std::string, std::string>(int supervisor_pid)>;

// How shell commands are contained: in control groups when a subtree can be had, else by the exec
// supervisor's subreapers alone. Chosen at the first command, said once on standard error, then kept.
class ExecContainment {
 public:
  explicit ExecContainment(ControlGroupSource source) : source_(std::move(source)) {}
  // The subtree of the runs' groups; null when commands are contained by the subreapers only. The
  // first call starts the supervisor of `helper_program` when it does not run yet.
  std::shared_ptr<control_group::Subtree> subtree(const std::string& helper_program) const;
  // True once the first subtree() has chosen; until then a call may wait seconds on the session bus.
  bool chosen() const { return chosen_.load(std::memory_order_acquire); }

 private:
  ControlGroupSource source_;
  mutable std::atomic<bool> chosen_{false};
  mutable std::once_flag once_;
  mutable std::shared_ptr<control_group::Subtree> subtree_;
};

// Timings of "exec"; tests shorten them, production keeps the defaults.
struct ExecTimings {
  // How long each output stream may still take to reach its end after the process tree was ended.
  std::chrono::milliseconds collect_bound{2000};
  // The length of one "timeoutSec" unit.
  std::chrono::milliseconds second{1000};
};

struct OpsContextOptions {
  ExecTimings timings;
  // The program that supervises each "exec" on Linux; found beside the running executable or in the
  // installed libexec folder when not given.
  std::optional<std::string> exec_helper;
  // Where the runs' control groups come from (Linux). Not given: the user's systemd manager is asked
  // for a delegated scope, when the context is the platform's own; a context built from explicit
  // inputs then contains commands by the subreapers alone.
  ControlGroupSource control_groups;
};

// A file's identity on its file system (device and inode numbers): what the file operations compare,
// besides path text, so that a denied folder reached through a bind mount or after a rename is still
// recognised.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct DeniedIdentities {
  std::vector<FileId> denied;
  std::vector<FileId> clean_ancestors;
};

// The exec helper of this installation, or empty (always empty on Windows, which needs none).
std::string default_exec_helper();

// The home folder, held open from the time the context is built (POSIX form on this system): a file
// directly in it is opened through this handle, without looking the folder up by its path again.
// Held only when neither the folder nor any folder above it is denied, by path or by identity.
class HeldHome {
 public:
  HeldHome() = default;
  HeldHome(int fd, std::string real_path) : fd_(fd), real_path_(std::move(real_path)) {}
  HeldHome(HeldHome&& other) noexcept;
  HeldHome& operator=(HeldHome&& other) noexcept;
  HeldHome(const HeldHome&) = delete;
  HeldHome& operator=(const HeldHome&) = delete;
  ~HeldHome();

  int fd() const { return fd_; }
  // Its path with every link resolved, when it was opened.
  const std::string& real_path() const { return real_path_; }

 private:
  int fd_ = -1;
  std::string real_path_;
};

class OpsContext {
 public:
  // The context for this platform from the home directory, the program's own folders (each one that
  // could be determined) and the process environment. Never fails.
  static std::shared_ptr<const OpsContext> create(const std::filesystem::path& home,
                                                  const std::vector<std::filesystem::path>& own_folders,
                                                  const OpsContextOptions& options = {});

  // Same with every input explicit, for tests and for building the other platform's form.
  static std::shared_ptr<const OpsContext> create(PathForm form, std::string home,
                                                  const std::vector<std::string>& own_folders, const EnvLookup& env,
                                                  const FinalPathLookup& final_path,
                                                  const OpsContextOptions& options = {});

  PathForm form() const { return policy_.form(); }
  const std::string& home() const { return home_; }
  const PathPolicy& policy() const { return policy_; }
  // The program "exec" starts: PowerShell in the Windows form, /bin/sh in the POSIX form.
  const std::string& shell_program() const { return shell_program_; }
  const ExecTimings& timings() const { return timings_; }
  const std::string& exec_helper() const { return exec_helper_; }
  // How "exec" contains its commands; null: by the exec supervisor's subreapers alone.
  const ExecContainment* containment() const { return containment_.get(); }
  // The identities of the denied entries that existed when the context was built (POSIX form).
  const std::vector<FileId>& denied_ids() const { return ids_.denied; }
  bool is_denied_id(FileId id) const;
  // True for a folder above denied entries with none of them above it (the home folder, say): a walk up
  // from a file that reaches it has nothing denied left to meet.
  bool is_clean_ancestor(FileId id) const;
  // The home folder held open, or nothing (another system's form, or a home that could not be held).
  const HeldHome* held_home() const { return held_home_.fd() >= 0 ? &held_home_ : nullptr; }

  std::optional<std::string> resolve(std::string_view request_path) const {
    return resolve_request_path(form(), request_path, home_);
  }
  bool is_denied(std::string_view path) const { return policy_.is_denied(path); }

  OpsContext(PathPolicy policy, std::string home, std::string shell_program, ExecTimings timings,
             std::string exec_helper = default_exec_helper(), DeniedIdentities ids = {})
      : policy_(std::move(policy)),
        home_(std::move(home)),
        shell_program_(std::move(shell_program)),
        timings_(timings),
        exec_helper_(std::move(exec_helper)),
        ids_(std::move(ids)) {}

 private:
  PathPolicy policy_;
  std::string home_;
  std::string shell_program_;
  ExecTimings timings_;
  std::string exec_helper_;
  DeniedIdentities ids_;
  HeldHome held_home_;
  std::shared_ptr<const ExecContainment> containment_;
};

// The identities of every entry of a POSIX-form policy that exists now, links followed (each
// application's folders included), and of the folders above them that have none of them above.
DeniedIdentities identities_of(const PathPolicy& policy);

// The home folder opened and judged for holding (POSIX form on this system); empty when it cannot be
// opened or is denied itself or below a denied entry.
HeldHome hold_home(const std::string& home, const PathPolicy& policy, const DeniedIdentities& ids);

// The process environment as an EnvLookup.
EnvLookup process_environment();

// realpath(3) as a FinalPathLookup.
FinalPathLookup posix_final_path();

}  // namespace tovek::device::ops
