// The gateway's request ids: what makes one answerable.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovek::device::protocol {

inline constexpr std::size_t kMaxRequestIdBytes = 128;

// 1 to 128 bytes of well-formed UTF-8 with no control character (below U+0020, or U+007F to U+009F).
// An id that fails this is never answered: it would have to be echoed back or logged as it stands.
bool is_valid_request_id(std::string_view id);

}  // namespace tovek::device::protocol
