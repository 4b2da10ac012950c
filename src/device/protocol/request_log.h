// The one line per finished or refused request on standard error (without the "tovek: " prefix,
// which the diagnostics sink adds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovek::device::protocol {

// "device req <id> refused: <code>"
std::string refused_line(std::string_view request_id, std::string_view code);

// "device req <id> <op> ok, <n> bytes, <ms> ms"
std::string ok_line(std::string_view request_id, std::string_view op, std::size_t bytes, std::uint64_t ms);

// "device req <id> <op> ok exit <code>, <n> bytes, <ms> ms"
std::string ok_exit_line(std::string_view request_id, std::string_view op, std::int64_t exit_code, std::size_t bytes,
                         std::uint64_t ms);

// "device req <id> <op> failed: <code>, <ms> ms"
std::string failed_line(std::string_view request_id, std::string_view op, std::string_view code, std::uint64_t ms);

// The exit code a result reports: its "exitCode" member when the result is an object and that member is
// an integer in the signed 64-bit range.
std::optional<std::int64_t> result_exit_code(const core::json::value& result);

// The success line for a result: the "ok exit" form when it has an exit code, else the plain "ok" form.
// `bytes` is the length of the text actually queued.
std::string success_line(std::string_view request_id, std::string_view op, const core::json::value& result,
                         std::size_t bytes, std::uint64_t ms);

}  // namespace tovek::device::protocol
