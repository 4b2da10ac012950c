// Helpers shared by the identity and key tests: temporary data folders, captured diagnostics and a
// watch on standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/temp_folder.h"

namespace tovek::device::testing {

using test_support::CapturedDiagnostics;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;

// Sends the process's standard error (every writer, libraries included) into a file while alive.
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path file) : file_(std::move(file)) {
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() { restore(); }
  // Ends the capture and returns what was written.
  std::string finish() {
    restore();
    return read_text(file_);
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// Every regular file under `root` whose bytes contain `needle`, except those under `except`.
inline std::vector<std::filesystem::path> files_containing(const std::filesystem::path& root, std::string_view needle,
                                                           const std::filesystem::path& except = {}) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!except.empty() && it->path().string().starts_with(except.string())) continue;
    if (!it->is_regular_file()) continue;
    if (read_text(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

}  // namespace tovek::device::testing
