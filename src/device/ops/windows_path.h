// Windows path syntax as plain text code: prefixes, roots and joining. Used by the Windows form of the
// path policy and by the PowerShell program choice; needs no Windows system to run.
#pragma once

#include <string>
#include <string_view>

namespace tovek::device::ops::windows_path {

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_disk, verbatim_unc };

struct Parts {
  PrefixKind kind = PrefixKind::none;
  std::string_view prefix;  // "C:", "\\server\share", "\\.\pipe", "\\?\C:", "\\?\UNC\s\x", "\\?\name"
  bool has_root = false;    // a separator follows the prefix (always true for non-disk prefixes)
  std::string_view rest;    // what follows prefix and root
};

Parts split(std::string_view path);

// A prefix followed by a root: "C:\x", UNC, device and verbatim paths.
bool is_absolute(std::string_view path);

// Joins like the platform's path join: an absolute or drive-bearing `more` replaces `base`; a rooted
// `more` without a drive keeps the prefix of `base`; anything else is appended after a separator.
std::string join(std::string_view base, std::string_view more);

// Lexical cleaning: prefix and root kept, "." dropped, ".." removes the last kept component (nothing at
// the root), components rejoined with "\".
std::string clean(std::string_view path);

}  // namespace tovek::device::ops::windows_path
