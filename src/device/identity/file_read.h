// Reading a small file whole, with every failure (missing, a folder, unreadable) as a value.
#pragma once

#include <filesystem>
#include <optional>

#include "core/bytes.h"

namespace tovek::device {

// The file's bytes in zeroing memory, or nullopt when it cannot be opened or read. Reads at most
// `max_bytes`; a longer file counts as unreadable.
std::optional<core::SecretBytes> read_small_file(const std::filesystem::path& path, std::size_t max_bytes = 1 << 20);

}  // namespace tovek::device
