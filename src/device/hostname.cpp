#include "device/device_state.h"
#include "device/text.h"

namespace tovek::device {

std::string device_hostname(const std::optional<std::string>& raw, std::string_view fallback) {
  constexpr std::size_t kMaxChars = 255;
  if (!raw || !is_valid_utf8(*raw)) return std::string(fallback);
  const std::string_view trimmed = trim_white_space(*raw);
  if (trimmed.empty()) return std::string(fallback);
  return std::string(first_chars(trimmed, kMaxChars));
}

}  // namespace tovek::device
