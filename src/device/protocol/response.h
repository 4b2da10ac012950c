// The "res" messages sent back to the gateway, in compact sorted-key form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovek::device::protocol {

// Largest response text that is sent; a longer success response is replaced by a "too_large" failure.
inline constexpr std::size_t kMaxResponseBytes = 1048576;

// {"code","id","message","ok":false,"t":"res"}: refusals and failed operations alike.
std::string failure_response(std::string_view request_id, std::string_view code, std::string_view message);

// {"id","ok":true,"result","t":"res"} with the result in canonical form, without the size limit.
std::string success_response(std::string_view request_id, const core::json::value& result);

// The success response, or the "too_large"/"result_too_large" failure when it would exceed the limit.
std::string bounded_success_response(std::string_view request_id, const core::json::value& result);

}  // namespace tovek::device::protocol
