// write_file_atomically on Windows: a new temporary sibling, flushed, then moved over the target with
// MoveFileExW. A move refused with access denied (a reader or a virus scanner holding the target) is
// retried after 25 ms x n, six times at most. Permission bits do not apply: the new file takes the
// folder's inherited access rules.
#include "core/atomic_file.h"

#include <system_error>

#include <windows.h>

#include "core/atomic_file_target.h"
#include "core/crypto.h"
#include "core/rename_retry.h"
#include "core/windows/handle.h"

namespace tovek::core {
namespace {

IoError from_last_error(DWORD code) {
  return IoError{std::system_category().message(static_cast<int>(code)), static_cast<int>(code)};
}

using windows_os::Handle;

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                   const AtomicWriteOptions&) {
  // A drive's root is its own parent.
  if (path.parent_path() == path) return std::unexpected(IoError{"no_parent", 0});
  auto folder = detail::prepare_target_folder(path);
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path& parent = *folder;
  const std::filesystem::path name = path.filename();

  const std::string digits = random_hex(8);
  if (digits.empty()) return std::unexpected(IoError{"secure random generator failed", 0});
  const std::filesystem::path temp =
      parent / (L"." + name.wstring() + L"." + std::wstring(digits.begin(), digits.end()) + L".tmp");

  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(from_last_error(GetLastError()));

  auto fail = [&](DWORD code) -> std::expected<void, IoError> {
    file.close();
    DeleteFileW(temp.c_str());
    return std::unexpected(from_last_error(code));
  };

  std::string_view left = bytes;
  while (!left.empty()) {
    const DWORD chunk = left.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), left.data(), chunk, &written, nullptr)) return fail(GetLastError());
    if (written == 0) return fail(ERROR_WRITE_FAULT);
    left.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return fail(GetLastError());
  if (!file.close()) return fail(GetLastError());

  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || attempt == detail::kRenameRetries) return fail(code);
    detail::pause_before_rename_retry(attempt);
  }
  return {};
}

}  // namespace tovek::core
