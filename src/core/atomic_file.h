// Replaces a file in one step: temporary sibling, flush to disk, rename.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::core {

// An input/output failure. `text` is for diagnostics only ("no_parent", "no_name" or the system's
// description); it never goes into a response.
struct IoError {
  std::string text;
  int code = 0;  // errno-style value when the system gave one
};

struct AtomicWriteOptions {
  // Exact permission bits for the new file (e.g. 0600 for key material). Without it the file keeps the
  // bits of the file it replaces, or gets 0666 less the umask when there was none.
  std::optional<unsigned> mode;
};

// Writes `bytes` to `path` atomically. Creates missing parent folders. A rename refused for lack of
// permission (a reader holding the target, mostly on Windows) is retried six times, n x 25 ms apart.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                   const AtomicWriteOptions& options = {});

// Test seam: the pause used between rename retries.
void set_rename_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep);

}  // namespace tovek::core
