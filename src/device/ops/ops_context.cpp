#include "device/ops/ops_context.h"

#include <cstdlib>

#include <algorithm>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "core/diagnostics.h"
#include "device/ops/windows_command.h"

#ifndef _WIN32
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
                                                     const std::vector<std::string>& own_folders,
                                                     const EnvLookup& env, const FinalPathLookup& final_path,
                                                     const OpsContextOptions& options) {
  PathPolicy policy = PathPolicy::build(form, home, own_folders, env, final_path);
  std::string shell;
  if (form == PathForm::windows) {
    shell = choose_powershell_program(env, is_regular_file);
  } else {
    shell = "/bin/sh";
  }
  DeniedIdentities ids;
  if (form == PathForm::posix && native_path_form() == PathForm::posix) ids = identities_of(policy);
  return std::make_shared<const OpsContext>(std::move(policy), std::move(home), std::move(shell), options.timings,
                                            options.exec_helper ? *options.exec_helper : default_exec_helper(),
                                            std::move(ids));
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
  auto context = create(native_path_form(), home.string(), own, process_environment(), posix_final_path(), options);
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
