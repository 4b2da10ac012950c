// A cgroup v2 subtree of a test's or benchmark's own, below the group it runs in, for the operations to
// make their runs' groups in where the user's systemd manager would otherwise be asked for one.
#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "device/ops/linux/control_group.h"

namespace tovek::device::ops::testing {

// "<own group>/<prefix>-<pid>", made and found usable; the reason when it cannot be had here.
inline std::expected<std::string, std::string> make_scratch_subtree(std::string_view prefix) {
  const auto own = control_group::own_group_folder();
  if (!own) return std::unexpected(own.error());
  const std::string path = *own + "/" + std::string(prefix) + "-" + std::to_string(::getpid());
  if (::mkdir(path.c_str(), 0755) != 0) {
    return std::unexpected("no writable cgroup v2 subtree at " + *own + ": " + std::strerror(errno));
  }
  if (auto usable = control_group::Subtree::open(path); !usable) {
    ::rmdir(path.c_str());
    return std::unexpected(usable.error());
  }
  return path;
}

// Removes the subtree with the idle groups the operations keep in it until the process ends; false, with
// errno set, when the subtree is left.
inline bool remove_scratch_subtree(const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    if (e.is_directory()) ::rmdir(e.path().c_str());
  }
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace tovek::device::ops::testing
