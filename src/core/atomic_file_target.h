// What the atomic writes of both systems begin with.
#pragma once

#include <expected>
#include <filesystem>

#include "core/atomic_file.h"

namespace tovek::core::detail {

// The folder of `path`, made when missing, once `path` names a file in it. Fails with "no_parent",
// "no_name" or the system's description of why the folder could not be made.
std::expected<std::filesystem::path, IoError> prepare_target_folder(const std::filesystem::path& path);

}  // namespace tovek::core::detail
