// Punycode (RFC 3492) over Unicode code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::url {

// Encodes code points; nullopt on arithmetic overflow.
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input);
// Decodes the part after "xn--"; nullopt when it is not valid Punycode.
std::optional<std::vector<char32_t>> punycode_decode(std::string_view input);

// UTF-8 helpers for well-formed text.
std::vector<char32_t> utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(const std::vector<char32_t>& points);

}  // namespace tovek::url
