// Known folders, the program file and the computer name on Windows.
#include "platform/folders.h"

#include <cstdlib>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/wide_text.h"

namespace tovek::platform {
namespace {

FolderResult known_folder(const KNOWNFOLDERID& id, const char* what) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    if (raw) CoTaskMemFree(raw);
    return std::unexpected(std::string(what) + " is unknown");
  }
  std::filesystem::path out(raw);
  CoTaskMemFree(raw);
  if (!out.is_absolute()) return std::unexpected(std::string(what) + " is unknown");
  return out;
}

}  // namespace

FolderResult home_folder() { return known_folder(FOLDERID_Profile, "the home folder"); }

FolderResult local_app_data_folder() {
  return known_folder(FOLDERID_LocalAppData, "the local application data folder");
}

FolderResult local_state_folder() { return local_app_data_folder(); }

FolderResult local_cache_folder() { return local_app_data_folder(); }

FolderResult roaming_app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData, "the roaming application data folder");
}

FolderResult program_file() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(std::string("the program file is unknown"));
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::unexpected(std::string("the program file is unknown"));
    buffer.resize(buffer.size() * 2);
  }
}

// COMPUTERNAME as the environment holds it; nothing when it is unset or not valid Unicode.
std::optional<std::string> raw_host_name() {
  const DWORD n = GetEnvironmentVariableW(L"COMPUTERNAME", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"COMPUTERNAME", value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  return windows_os::to_utf8_strict(value);
}

std::string_view host_name_fallback() { return "windows"; }

}  // namespace tovek::platform
