#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovek::device {

// The host name shown for this computer: white space trimmed at both ends, cut to 255 characters;
// `fallback` when missing, not UTF-8 or empty after trimming.
std::string device_hostname(const std::optional<std::string>& raw, std::string_view fallback);

}  // namespace tovek::device
