// The codes of failure responses, shared by the operations and the request protocol.
#pragma once

#include <optional>
#include <string_view>

namespace tovek::device::ops {

enum class ResponseCode {
  denied_path,
  paused,
  timeout,
  bad_sig,
  expired,
  replay,
  too_large,
  not_found,
  binary,
  error,
};

// The wire text of a code ("denied_path", ..., "error").
std::string_view to_text(ResponseCode code);

// The code named by a wire text, or nothing for an unknown text.
std::optional<ResponseCode> response_code_from_text(std::string_view text);

}  // namespace tovek::device::ops
