// Small UTF-8 helpers for the path and output code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::device::ops::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Length of the well-formed sequence starting at `bytes[i]`, or 0 when none starts there.
std::size_t sequence_length(std::string_view bytes, std::size_t i);

// Where a final multi-byte sequence starts that is well-formed so far but cut short by the end of the
// bytes; bytes.size() when there is none.
std::size_t incomplete_suffix_start(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (maximal-subpart replacement).
std::string to_text_lossy(std::string_view bytes);

// Full Unicode lower-casing of well-formed UTF-8; nothing for ill-formed input.
std::optional<std::string> to_lower(std::string_view text);

}  // namespace tovek::device::ops::utf8
