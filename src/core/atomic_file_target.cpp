/*
 * Splits a target path into a ready folder and a checked file name before anything is written.
 */
#include "core/atomic_file_target.h"

#include <system_error>

namespace tovek::core::detail {

std::expected<std::filesystem::path, IoError> prepare_target_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(IoError{"no_parent", 0});

  std::error_code ec;
  // An existing folder is no error here. Creation precedes the name check, so "a/b/" makes a/b and
  // then yields "no_name".
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError{ec.message(), ec.value()});

  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(IoError{"no_name", 0});
  return parent;
}

}  // namespace tovek::core::detail
