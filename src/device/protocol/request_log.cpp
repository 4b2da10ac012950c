#include "device/protocol/request_log.h"

#include <limits>

#include "core/diagnostics.h"

namespace tovek::device::protocol {

std::string refused_line(std::string_view request_id, std::string_view code) {
  return core::fill("device req {} refused: {}", {request_id, code});
}

std::string ok_line(std::string_view request_id, std::string_view op, std::size_t bytes, std::uint64_t ms) {
  return core::fill("device req {} {} ok, {} bytes, {} ms",
                    {request_id, op, std::to_string(bytes), std::to_string(ms)});
}

std::string ok_exit_line(std::string_view request_id, std::string_view op, std::int64_t exit_code, std::size_t bytes,
                         std::uint64_t ms) {
  return core::fill("device req {} {} ok exit {}, {} bytes, {} ms",
                    {request_id, op, std::to_string(exit_code), std::to_string(bytes), std::to_string(ms)});
}

std::string failed_line(std::string_view request_id, std::string_view op, std::string_view code, std::uint64_t ms) {
  return core::fill("device req {} {} failed: {}, {} ms", {request_id, op, code, std::to_string(ms)});
}

std::optional<std::int64_t> result_exit_code(const core::json::value& result) {
  const auto* object = result.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* exit_code = core::json::find(*object, "exitCode");
  if (exit_code == nullptr) return std::nullopt;
  if (exit_code->is_int64()) return exit_code->get_int64();
  if (exit_code->is_uint64() &&
      exit_code->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(exit_code->get_uint64());
  }
  return std::nullopt;
}

std::string success_line(std::string_view request_id, std::string_view op, const core::json::value& result,
                         std::size_t bytes, std::uint64_t ms) {
  if (const auto exit_code = result_exit_code(result)) return ok_exit_line(request_id, op, *exit_code, bytes, ms);
  return ok_line(request_id, op, bytes, ms);
}

}  // namespace tovek::device::protocol
