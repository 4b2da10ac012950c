// Small Unicode helpers for policy decisions on UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovek::policy {

bool is_valid_utf8(std::string_view text);
// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// The longest prefix of at most `count` code points.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace tovek::policy
