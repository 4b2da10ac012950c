// What the file operations ask of the Windows file system: final paths (every link and junction
// followed) and entry kinds, read without following links where asked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tovek::platform::windows_os {

// A Win32 error code.
using Win32Error = unsigned long;

bool is_not_found_error(Win32Error code);

// The final path of an existing file or folder in extended-length form ("\\?\C:\..."). Folders are
// opened with backup semantics, which needs no privilege for this read-only open.
std::expected<std::wstring, Win32Error> final_path(const std::wstring& path);

struct EntryInfo {
  bool is_link = false;    // a reparse point whose tag is a name surrogate (symbolic link, junction)
  bool is_folder = false;  // a folder that is not a link
  std::uint64_t size = 0;
};

// The entry itself (a link is looked at, not followed).
std::expected<EntryInfo, Win32Error> entry_at(const std::wstring& path);
// The entry a path leads to, every link followed.
std::expected<EntryInfo, Win32Error> entry_followed(const std::wstring& path);

// Whether the path names an existing ordinary file, links followed.
bool is_regular_file(const std::wstring& path);

}  // namespace tovek::platform::windows_os
