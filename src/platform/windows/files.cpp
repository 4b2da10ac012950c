#include "platform/windows/files.h"

#include <vector>

#include <windows.h>

#include "core/windows/handle.h"

namespace tovek::platform::windows_os {
namespace {

using core::windows_os::Handle;

// Opened for attributes only, shared with everyone, folders included.
HANDLE open_for_query(const std::wstring& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

std::expected<EntryInfo, Win32Error> entry_of(const std::wstring& path, bool follow_links) {
  Handle h(open_for_query(path, follow_links));
  if (!h.valid()) return std::unexpected(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(GetLastError());
  }
  EntryInfo info;
  info.is_link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
  info.is_folder = !info.is_link && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!info.is_link && !info.is_folder) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return std::unexpected(GetLastError());
    info.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return info;
}

}  // namespace

bool is_not_found_error(Win32Error code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_DIRECTORY;
}

std::expected<std::wstring, Win32Error> final_path(const std::wstring& path) {
  Handle h(open_for_query(path, true));
  if (!h.valid()) return std::unexpected(GetLastError());
  std::vector<wchar_t> buffer(MAX_PATH + 8);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(GetLastError());
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

std::expected<EntryInfo, Win32Error> entry_at(const std::wstring& path) { return entry_of(path, false); }

std::expected<EntryInfo, Win32Error> entry_followed(const std::wstring& path) { return entry_of(path, true); }

bool is_regular_file(const std::wstring& path) {
  auto info = entry_followed(path);
  return info && !info->is_folder && !info->is_link;
}

}  // namespace tovek::platform::windows_os
