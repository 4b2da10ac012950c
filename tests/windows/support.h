// Helpers of the Windows test programs: a fresh folder per test, whole-file reads and writes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.h"

namespace tovek::windows_test {

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    const std::string digits = core::random_hex(8);
    path_ = std::filesystem::path(base) / ("tovek-test-" + digits);
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // The folder as the program's UTF-8 text ("C:\users\...\Temp\tovek-test-...").
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tovek::windows_test
