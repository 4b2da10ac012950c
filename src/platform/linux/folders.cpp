#include "platform/folders.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

namespace tovek::platform {
namespace {

// An environment variable holding an absolute path; relative values are ignored, as the XDG rules say.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

FolderResult under_home_or_env(const char* env, const char* relative) {
  if (auto from_env = absolute_env(env)) return *from_env;
  auto home = home_folder();
  if (!home) return home;
  return *home / relative;
}

}  // namespace

FolderResult home_folder() {
  if (auto home = absolute_env("HOME")) return *home;
  if (auto home = home_from_password_database()) return *home;
  return std::unexpected(std::string("the home folder is unknown"));
}

FolderResult local_app_data_folder() { return under_home_or_env("XDG_DATA_HOME", ".local/share"); }

FolderResult local_state_folder() { return under_home_or_env("XDG_STATE_HOME", ".local/state"); }

FolderResult local_cache_folder() { return under_home_or_env("XDG_CACHE_HOME", ".cache"); }

FolderResult roaming_app_data_folder() { return under_home_or_env("XDG_CONFIG_HOME", ".config"); }

FolderResult program_file() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected(std::string("the program file is unknown"));
  return exe;
}

std::optional<std::string> raw_host_name() {
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::string_view host_name_fallback() { return "linux"; }

}  // namespace tovek::platform
