#include "device/identity/hostname.h"
#include "core/utf8.h"

namespace tovek::device {

std::string device_hostname(const std::optional<std::string>& raw, std::string_view fallback) {
  constexpr std::size_t kMaxChars = 255;
  if (!raw || !core::utf8::is_valid(*raw)) return std::string(fallback);
  const std::string_view trimmed = core::utf8::trim_white_space(*raw);
  if (trimmed.empty()) return std::string(fallback);
  return std::string(core::utf8::first_code_points(trimmed, kMaxChars));
}

}  // namespace tovek::device
