// The Windows pieces of the operations context: the environment and final paths through the Win32 API.
#include "device/ops/ops_context.h"

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include "platform/windows/files.h"
#include "platform/windows/wide_text.h"

namespace tovek::device::ops {

namespace win = platform::windows_os;

// Windows contains each run in a job object: there are no control groups to choose.
std::shared_ptr<control_group::Subtree> ExecContainment::subtree(const std::string&) const { return nullptr; }

bool is_regular_file(const std::string& path) { return win::is_regular_file(win::to_wide(path)); }

std::shared_ptr<const OpsContext> OpsContext::create(const std::filesystem::path& home,
                                                     const std::vector<std::filesystem::path>& own_folders,
                                                     const OpsContextOptions& options) {
  std::vector<std::string> own;
  own.reserve(own_folders.size());
  for (const auto& f : own_folders) own.push_back(win::to_utf8(f.native()));
  FinalPathLookup final_path = [](const std::string& path) -> std::optional<std::string> {
    auto resolved = win::final_path(win::to_wide(path));
    if (!resolved) return std::nullopt;
    return win::to_utf8(*resolved);
  };
  return create(PathForm::windows, win::to_utf8(home.native()), own, process_environment(), final_path, options);
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = win::to_wide(name);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
    if (got >= n) return std::nullopt;  // changed in between
    value.resize(got);
    return win::to_utf8(value);
  };
}

}  // namespace tovek::device::ops
