// Small UTF-8 text helpers for values read from files, the system and stores.
#pragma once

#include <optional>
#include <string_view>

namespace tovek::device {

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` code points of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace tovek::device
