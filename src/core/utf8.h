// Small UTF-8 helpers for text read from the environment, the system, files and stores.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::core::utf8 {

// One well-formed sequence: its code point and its length in bytes.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The well-formed sequence that starts at `text[pos]`; nothing when none starts there. Well-formed is
// strict UTF-8, as below.
std::optional<CodePoint> decode(std::string_view text, std::size_t pos);

// The length of the well-formed sequence that starts at `text[pos]`, or 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t pos);

// The length of the longest prefix at `text[pos]` that could still begin a well-formed sequence (at least
// 1): the unit that one U+FFFD replaces in maximal-subpart replacement.
std::size_t maximal_subpart(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(char32_t code_point, std::string& out);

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
