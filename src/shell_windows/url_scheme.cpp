/*
 * Registers a link scheme in the current user's part of the registry, which needs no administrator
 * rights. The keys are written one after another and the first failure ends the work, leaving the
 * earlier keys in place; a repeated call overwrites the same values.
 */
#include "shell_windows/url_scheme.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace tovek::shell_windows {
namespace {

// The size is in bytes and counts the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
LSTATUS set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Creates (or opens) `path` under HKCU and sets its default value and the named values.
LSTATUS write_key(const std::wstring& path, const std::wstring& default_value,
                  std::initializer_list<std::pair<const wchar_t*, std::wstring>> values = {}) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // A null name means the key's default value.
  status = set_text(key, nullptr, default_value);
  for (const auto& [name, value] : values) {
    // After a failure the remaining values are skipped, but the key is still closed.
    if (status == ERROR_SUCCESS) status = set_text(key, name, value);
  }
  RegCloseKey(key);
  return status;
}

}  // namespace

std::wstring scheme_open_command(const std::filesystem::path& program) {
  // The quotes keep a program path with spaces, and the link, as one argument each.
  return L"\"" + program.wstring() + L"\" \"%1\"";
}

std::expected<void, std::string> register_url_scheme(std::wstring_view scheme, const std::filesystem::path& program) {
  const std::wstring root = L"Software\\Classes\\" + std::wstring(scheme);
  // The presence of the "URL Protocol" value is what makes the system take this key for a link
  // scheme.
  LSTATUS status = write_key(root, L"URL:Tovek", {{L"URL Protocol", L""}});
  if (status == ERROR_SUCCESS) status = write_key(root + L"\\DefaultIcon", L"\"" + program.wstring() + L"\",0");
  if (status == ERROR_SUCCESS) status = write_key(root + L"\\shell\\open\\command", scheme_open_command(program));
  if (status != ERROR_SUCCESS) {
    return std::unexpected(platform::windows_os::describe_error(static_cast<unsigned long>(status)));
  }
  return {};
}

}  // namespace tovek::shell_windows
