// What the shell and its web process extension say to each other.
#pragma once

#include <string_view>

namespace tovek::shell {

// The extension's folder below the program's private libraries, and its file name there.
inline constexpr std::string_view kPageExtensionFolder = "page-extension";
inline constexpr std::string_view kPageExtensionFile = "libtovek-page-extension.so";

// Sent by the extension for each page it holds navigations of.
inline constexpr std::string_view kPageExtensionReady = "tovek-page-extension-ready";

}  // namespace tovek::shell
