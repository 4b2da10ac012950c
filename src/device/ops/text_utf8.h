// UTF-8 for the path and output code, beyond core/utf8.h's decoding and checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::device::ops::utf8 {

// Where a final multi-byte sequence starts that is well-formed so far but cut short by the end of the
// bytes; bytes.size() when there is none.
std::size_t incomplete_suffix_start(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (maximal-subpart replacement).
std::string to_text_lossy(std::string_view bytes);

// Full Unicode lower-casing of well-formed UTF-8; nothing for ill-formed input.
std::optional<std::string> to_lower(std::string_view text);

}  // namespace tovek::device::ops::utf8
