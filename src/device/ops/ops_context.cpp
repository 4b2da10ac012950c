#include "device/ops/ops_context.h"

#include <cstdlib>

#include <algorithm>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/diagnostics.h"
#include "device/ops/windows_command.h"

#ifndef _WIN32
#include "device/ops/linux/control_group.h"
#include "device/ops/linux/process_tree.h"
#endif

namespace tovek::device::ops {

#ifndef _WIN32
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
#else
bool is_regular_file(const std::string& path);  // windows/ops_context.cpp
#endif

std::shared_ptr<const OpsContext> OpsContext::create(PathForm form, std::string home,
                                                     const std::vector<std::string>& own_folders, const EnvLookup& env,
                                                     const FinalPathLookup& final_path,
                                                     const OpsContextOptions& options) {
  PathPolicy policy = PathPolicy::build(form, home, own_folders, env, final_path);
  std::string shell;
  if (form == PathForm::windows) {
    shell = choose_powershell_program(env, is_regular_file);
  } else {
    shell = "/bin/sh";
  }
  DeniedIdentities ids;
  HeldHome held;
  if (form == PathForm::posix && native_path_form() == PathForm::posix) {
    ids = identities_of(policy);
    held = hold_home(home, policy, ids);
  }
  auto context =
      std::make_shared<OpsContext>(std::move(policy), std::move(home), std::move(shell), options.timings,
                                   options.exec_helper ? *options.exec_helper : default_exec_helper(), std::move(ids));
  context->held_home_ = std::move(held);
  if (options.control_groups) context->containment_ = std::make_shared<ExecContainment>(options.control_groups);
  return context;
}

HeldHome::HeldHome(HeldHome&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), real_path_(std::move(other.real_path_)) {}

HeldHome& HeldHome::operator=(HeldHome&& other) noexcept {
  if (this != &other) {
    HeldHome old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    real_path_ = std::move(other.real_path_);
  }
  return *this;
}

HeldHome::~HeldHome() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);
#endif
}

namespace {

bool contains(const std::vector<FileId>& ids, FileId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

bool OpsContext::is_denied_id(FileId id) const { return contains(ids_.denied, id); }

bool OpsContext::is_clean_ancestor(FileId id) const { return contains(ids_.clean_ancestors, id); }

DeniedIdentities identities_of(const PathPolicy& policy) {
  DeniedIdentities ids;
#ifndef _WIN32
  std::vector<std::string> existing;
  auto add = [&](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (contains(ids.denied, id)) return;
    ids.denied.push_back(id);
    existing.push_back(path);
  };
  for (const auto& entry : policy.deny_list()) add(entry);
  const auto per_app = posix_deny_table().per_app;
  for (const auto& root : policy.app_roots()) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      for (auto suffix : per_app) add(root + "/" + std::string(name) + "/" + std::string(suffix));
    }
    ::closedir(dir);
  }
  // The folders above each entry, from the root down: clean as long as no denied entry is among them.
  std::vector<FileId> tainted;
  for (const auto& path : existing) {
    std::vector<FileId> chain;  // from the entry's parent up to the root
    std::string up = path + "/..";
    FileId previous{};
    for (int depth = 0; depth < 4096; ++depth, up += "/..") {
      struct stat st {};
      if (::stat(up.c_str(), &st) != 0) break;
      const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      if (depth > 0 && id == previous) break;
      chain.push_back(id);
      previous = id;
    }
    bool denied_above = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      denied_above = denied_above || contains(ids.denied, *it);
      if (denied_above) {
        tainted.push_back(*it);
      } else if (!contains(ids.clean_ancestors, *it)) {
        ids.clean_ancestors.push_back(*it);
      }
    }
  }
  // A folder seen clean on one way up and below a denied entry on another is not clean.
  std::erase_if(ids.clean_ancestors, [&](FileId id) { return contains(tainted, id); });
#else
  (void)policy;
#endif
  return ids;
}

HeldHome hold_home(const std::string& home, const PathPolicy& policy, const DeniedIdentities& ids) {
#ifndef _WIN32
  const int fd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  char* resolved = ::realpath(home.c_str(), nullptr);
  HeldHome held(fd, resolved ? std::string(resolved) : std::string());
  std::free(resolved);
  if (held.real_path().empty() || policy.is_denied(home) || policy.is_denied(held.real_path())) return {};
  auto id_at = [&](const char* path, FileId& id) {
    struct stat st {};
    if (::fstatat(fd, path, &st, *path ? 0 : AT_EMPTY_PATH) != 0) return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  };
  // The resolved path must name the folder that was opened (nothing moved in between).
  FileId self{};
  FileId named{};
  if (!id_at("", self) || !id_at(held.real_path().c_str(), named) || !(self == named)) return {};
  if (std::find(ids.denied.begin(), ids.denied.end(), self) != ids.denied.end()) return {};
  // Nothing denied above it either, up to the root (its own parent).
  std::string up = "..";
  FileId previous = self;
  for (int depth = 0; depth < 4096; ++depth, up += "/..") {
    FileId current{};
    if (!id_at(up.c_str(), current)) return {};
    if (current == previous) return held;
    if (std::find(ids.denied.begin(), ids.denied.end(), current) != ids.denied.end()) return {};
    previous = current;
  }
  return {};
#else
  (void)home;
  (void)policy;
  (void)ids;
  return {};
#endif
}

std::string default_exec_helper() {
#ifdef _WIN32
  return {};
#else
  return process_tree::find_helper_program();
#endif
}

#ifndef _WIN32
std::shared_ptr<const OpsContext> OpsContext::create(const std::filesystem::path& home,
                                                     const std::vector<std::filesystem::path>& own_folders,
                                                     const OpsContextOptions& options) {
  std::vector<std::string> own;
  own.reserve(own_folders.size());
  for (const auto& f : own_folders) own.push_back(f.string());
  OpsContextOptions with_groups = options;
  if (!with_groups.control_groups) {
    with_groups.control_groups = [](int supervisor) { return control_group::delegated_by_systemd(supervisor); };
  }
  auto context = create(native_path_form(), home.string(), own, process_environment(), posix_final_path(), with_groups);
  // Said once here: every "exec" would otherwise fail with nothing but "spawn_failed".
  if (context->exec_helper().empty()) core::diag("device exec helper not found: shell commands cannot run");
  return context;
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

FinalPathLookup posix_final_path() {
  return [](const std::string& path) -> std::optional<std::string> {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
  };
}

#endif

}  // namespace tovek::device::ops
