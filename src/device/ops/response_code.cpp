#include "device/ops/response_code.h"

#include <array>
#include <utility>

namespace tovek::device::ops {
namespace {

constexpr std::array<std::pair<ResponseCode, std::string_view>, 10> kCodes{{
    {ResponseCode::denied_path, "denied_path"},
    {ResponseCode::paused, "paused"},
    {ResponseCode::timeout, "timeout"},
    {ResponseCode::bad_sig, "bad_sig"},
    {ResponseCode::expired, "expired"},
    {ResponseCode::replay, "replay"},
    {ResponseCode::too_large, "too_large"},
    {ResponseCode::not_found, "not_found"},
    {ResponseCode::binary, "binary"},
    {ResponseCode::error, "error"},
}};

}  // namespace

std::string_view to_text(ResponseCode code) {
  for (const auto& [c, text] : kCodes) {
    if (c == code) return text;
  }
  return "error";
}

std::optional<ResponseCode> response_code_from_text(std::string_view text) {
  for (const auto& [c, t] : kCodes) {
    if (t == text) return c;
  }
  return std::nullopt;
}

}  // namespace tovek::device::ops
