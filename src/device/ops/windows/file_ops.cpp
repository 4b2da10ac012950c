// "read" and "write" on Windows. Every path is judged twice: as the request names it and as the file
// system resolves it (GetFinalPathNameByHandleW, every link and junction followed). A write holds its
// checked folder open without delete sharing until the new file is in place, so the folder cannot be
// renamed away and replaced by a junction between the check and the rename.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "core/crypto.h"
#include "core/utf8.h"
#include "core/windows/handle.h"
#include "device/ops/file_request.h"
#include "device/ops/operations.h"
#include "platform/windows/files.h"
#include "platform/windows/wide_text.h"

namespace tovek::device::ops {
namespace {

namespace win = platform::windows_os;
using core::windows_os::Handle;

std::expected<std::string, win::Win32Error> final_path_text(const std::string& path) {
  auto resolved = win::final_path(win::to_wide(path));
  if (!resolved) return std::unexpected(resolved.error());
  return win::to_utf8(*resolved);
}

// "C:\a\b" -> ("C:\a", "b"); the drive root has no name.
bool split_last(const std::string& path, std::string& parent, std::string& name) {
  const std::size_t cut = path.rfind('\\');
  if (cut == std::string::npos || cut + 1 >= path.size()) return false;
  name = path.substr(cut + 1);
  parent = path.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') parent.push_back('\\');  // "C:" alone would be drive-relative
  return !parent.empty();
}

bool is_drive_root(const std::string& path) { return path.size() <= 3 && path.size() >= 2 && path[1] == ':'; }

std::string join(std::string base, const std::string& name) {
  if (base.empty() || base.back() != '\\') base.push_back('\\');
  return base + name;
}

// The outcome of looking at the target itself (links not followed); `exists` tells an ordinary file.
std::optional<OpError> check_target_entry(const std::string& target, bool& exists) {
  exists = false;
  auto entry = win::entry_at(win::to_wide(target));
  if (!entry) {
    if (win::is_not_found_error(entry.error())) return std::nullopt;
    return io_error();
  }
  if (entry->is_link) return fail(ResponseCode::denied_path, "symlink");
  if (entry->is_folder) return fail(ResponseCode::error, "is_dir");
  exists = true;
  return std::nullopt;
}

// Temporary sibling created exclusively, flushed, then moved over the target. A move refused with
// access denied (a reader or a scanner holding the target) is retried after 25 ms x n, six times.
bool replace_atomically(const std::string& folder, const std::string& name, std::string_view content) {
  const std::string digits = core::random_hex(8);
  if (digits.size() != 16) return false;
  const std::wstring temp = win::to_wide(join(folder, temporary_name(name, digits, NameUnits::utf16)));
  const std::wstring target = win::to_wide(join(folder, name));
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  auto discard = [&] {
    file.close();
    DeleteFileW(temp.c_str());
    return false;
  };
  std::string_view left = content;
  while (!left.empty()) {
    const DWORD chunk = left.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), left.data(), chunk, &written, nullptr) || written == 0) return discard();
    left.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return discard();
  if (!file.close()) return discard();
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || attempt == 6) return discard();
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * (attempt + 1)));
  }
}

OpOutcome read_impl(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  auto request = parse_read_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = resolve_allowed(context, request->path, paths);
  if (!resolved) return std::unexpected(resolved.error());

  auto real = final_path_text(*resolved);
  if (!real) {
    return std::unexpected(win::is_not_found_error(real.error()) ? fail(ResponseCode::not_found, "not_found")
                                                                 : io_error());
  }
  paths.final = *real;
  if (context.is_denied(*real)) return std::unexpected(denied());

  const std::wstring wide = win::to_wide(*real);
  auto entry = win::entry_followed(wide);
  if (!entry) return std::unexpected(fail(ResponseCode::not_found, "not_found"));
  if (entry->is_folder || entry->is_link) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
  if (entry->size > request->limit) return std::unexpected(fail(ResponseCode::too_large, "too_large"));

  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(io_error());
  // Pipes and devices could block the worker or never end; only disk files are read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
  // Straight into the answer's string, sized from the file's size; one byte more shows a grown file.
  const std::size_t ceiling = static_cast<std::size_t>(request->limit) + 1;
  boost::json::string content;
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, request->limit)) + 1);
  for (;;) {
    if (content.size() == content.capacity()) {
      if (content.size() >= ceiling) break;
      content.reserve(std::min(ceiling, content.capacity() * 2));
    }
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(content.capacity(), ceiling) - content.size());
    if (!ReadFile(file.get(), content.data() + content.size(), want, &n, nullptr)) return std::unexpected(io_error());
    if (n == 0) break;
    content.grow(n);
    if (content.size() >= ceiling) break;
  }
  const std::size_t got = content.size();
  if (got > request->limit) return std::unexpected(fail(ResponseCode::too_large, "too_large"));
  if (!core::utf8::is_valid_without_nul(std::string_view(content.data(), content.size()))) {
    return std::unexpected(fail(ResponseCode::binary, "binary"));
  }
  boost::json::object result;
  result["bytes"] = static_cast<std::int64_t>(got);
  result["content"] = std::move(content);
  return boost::json::value(std::move(result));
}

// What a write's plan asks of this file system. A drive root has no parent to walk up to.
const PathSystem kWindowsPaths{
    .split_last = [](const std::string& path, std::string& parent,
                     std::string& name) { return !is_drive_root(path) && split_last(path, parent, name); },
    .exists = [](const std::string& path) -> std::expected<bool, OpError> {
      auto entry = win::entry_at(win::to_wide(path));
      if (entry) return true;
      if (!win::is_not_found_error(entry.error())) return std::unexpected(io_error());
      return false;
    },
    .final_path = [](const std::string& path) -> std::expected<std::string, OpError> {
      auto real = final_path_text(path);
      if (!real) {
        return std::unexpected(win::is_not_found_error(real.error()) ? fail(ResponseCode::not_found, "not_found")
                                                                     : io_error());
      }
      return std::move(*real);
    },
    .join = join,
};

OpOutcome write_impl(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  auto request = parse_write_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = resolve_allowed(context, request->path, paths);
  if (!resolved) return std::unexpected(resolved.error());
  auto plan = plan_write(context, *resolved, paths, kWindowsPaths);
  if (!plan) return std::unexpected(plan.error());
  const std::string& name = plan->name;
  const std::string& planned_parent = plan->planned_parent;
  const std::string& planned_target = plan->planned_target;

  bool exists = false;
  if (auto e = check_target_entry(planned_target, exists)) return std::unexpected(*e);

  // The missing folders, one by one below the resolved ancestor.
  std::string made = plan->real_ancestor;
  for (const std::string& folder : plan->missing) {
    made = join(made, folder);
    if (!CreateDirectoryW(win::to_wide(made).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(io_error());
    }
  }

  // From here to the rename the folder stays open without delete sharing: it cannot be moved or replaced.
  Handle folder(CreateFileW(win::to_wide(planned_parent).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!folder.valid()) return std::unexpected(io_error());
  std::vector<wchar_t> buffer(MAX_PATH + 8);
  std::wstring folder_path;
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(folder.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(io_error());
    if (n < buffer.size()) {
      folder_path.assign(buffer.data(), n);
      break;
    }
    buffer.resize(n + 1);
  }
  const std::string folder_text = win::to_utf8(folder_path);
  const auto opened = normalize_windows_path(folder_text);
  if (!opened || opened != normalize_windows_path(planned_parent) || context.is_denied(folder_text)) {
    return std::unexpected(denied());
  }

  if (auto e = check_target_entry(planned_target, exists)) return std::unexpected(*e);
  if (exists) {
    auto target_path = final_path_text(planned_target);
    if (!target_path) return std::unexpected(io_error());
    if (context.is_denied(*target_path)) return std::unexpected(denied());
  }

  std::string_view content(request->content->data(), request->content->size());
  if (!replace_atomically(planned_parent, name, content)) return std::unexpected(io_error());
  boost::json::object result;
  result["bytes"] = static_cast<std::int64_t>(content.size());
  return boost::json::value(std::move(result));
}

}  // namespace

OpOutcome read_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  return read_impl(context, args, paths);
}

OpOutcome write_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  return write_impl(context, args, paths);
}

}  // namespace tovek::device::ops
