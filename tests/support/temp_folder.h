// A fresh folder for one test, removed afterwards, and whole-file reads and writes in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "core/crypto.h"

namespace tovek::test_support {

class TempFolder {
 public:
  // Under the session's root when the test runs in one (removed with it even after a crash), else
  // under the system's temporary folder. `prefix` names what made it, for whoever finds one left over.
  explicit TempFolder(std::string_view prefix = "tovek-test") {
    const char* root = std::getenv("TOVEK_SESSION_ROOT");
    const std::filesystem::path base =
        root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    path_ = base / (std::string(prefix) + "-" + core::random_hex(8));
    std::filesystem::create_directories(path_);
    // Resolved, so that expectations about final paths hold when the temporary folder is a link.
    path_ = std::filesystem::canonical(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    // A test may have taken its own rights away to see a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // The folder as the program's UTF-8 text.
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders, then writes `text` in place of any earlier content.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace tovek::test_support
