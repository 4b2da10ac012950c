// Keeping a damaged state file instead of overwriting it: moved aside under a dated name, with the
// newest few such copies kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"

namespace tovek::device {

inline constexpr std::size_t kDamagedCopiesKept = 3;

// Renames `file` to "<name>.damaged-<UTC time>" in its folder ("device.json.damaged-20250102T030405Z";
// "-2", "-3", ... follow the time when that name is taken) and removes all but the newest `keep` copies
// of that file. Gives the new file name.
std::expected<std::string, core::IoError> set_damaged_file_aside(const std::filesystem::path& file,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::size_t keep = kDamagedCopiesKept);

// Start-up found "device.json" present but unreadable or invalid: sets it aside and says so in one line.
void keep_damaged_identity(const std::filesystem::path& data_folder,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tovek::device
