// Small UTF-8 helpers for text read from the environment, the system, files and stores.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovek::core::utf8 {

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF. Runs of ASCII are checked many
// bytes at a time.
bool is_valid(std::string_view text);

// Strict UTF-8 that holds no NUL byte either: text as the file operations accept it, in one pass.
bool is_valid_without_nul(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

// Whether one of the words of `text`, split at Unicode white space, is exactly `word`. A stray byte is
// part of a word.
bool has_word(std::string_view text, std::string_view word);

// The longest prefix of at most `count` code points (a stray byte counts as one).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace tovek::core::utf8
