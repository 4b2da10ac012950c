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

#include "core/crypto.h"
#include "core/diagnostics.h"

namespace tovek::device::testing {

// A fresh folder under the session root (or the system temp folder), removed at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* root = std::getenv("TOVEK_SESSION_ROOT");
    base_ = std::filesystem::path(root != nullptr ? root : std::filesystem::temp_directory_path().c_str()) /
            ("identity-" + core::random_hex(6));
    std::filesystem::create_directories(base_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  const std::filesystem::path& path() const { return base_; }

 private:
  std::filesystem::path base_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Collects diagnostic lines while alive.
class CapturedDiagnostics {
 public:
  CapturedDiagnostics() {
    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedDiagnostics() { core::set_diagnostics_sink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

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
    return read_file(file_);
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
    if (read_file(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

}  // namespace tovek::device::testing
