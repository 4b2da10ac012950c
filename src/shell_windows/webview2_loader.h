// The WebView2 loader, found beside the program and loaded by hand, so that a missing or broken loader
// is a start failure with its own message rather than a system dialog before the program runs.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace tovek::shell_windows {

inline constexpr wchar_t kWebView2LoaderFile[] = L"WebView2Loader.dll";

using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// CreateCoreWebView2EnvironmentWithOptions of the loader in `program_folder` (loaded by full path, never
// through the search path), or the text of what went wrong.
std::expected<CreateEnvironmentWithOptions, std::string> load_webview2_loader(
    const std::filesystem::path& program_folder);

// "<system text> (0x80070002)" for a failed call's result.
std::string describe_hresult(HRESULT result);

}  // namespace tovek::shell_windows
