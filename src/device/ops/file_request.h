// The checked arguments of "read" and "write".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "device/ops/operations.h"

namespace tovek::device::ops {

inline constexpr std::uint64_t kReadLimit = 262144;
inline constexpr std::size_t kWriteLimit = 1048576;

struct ReadRequest {
  std::string path;
  std::uint64_t limit = kReadLimit;
};

struct WriteRequest {
  std::string path;
  const boost::json::string* content = nullptr;  // points into the arguments
};

// "bad_args" unless `args` is an object with a string "path"; "maxBytes" lowers the limit only when it
// is a non-negative JSON integer.
std::expected<ReadRequest, OpError> parse_read_args(const boost::json::value& args);

// "bad_args" unless "path" and "content" are strings; "too_large" for content over 1 MiB.
std::expected<WriteRequest, OpError> parse_write_args(const boost::json::value& args);

// How a file system counts the length of a name: bytes (POSIX systems, at most 255) or UTF-16 code
// units (Windows, at most 255).
enum class NameUnits { bytes, utf16 };
inline constexpr std::size_t kMaxNameLength = 255;

// The name of the temporary sibling a write goes through: "." + name + "." + the 16 digits + ".tmp",
// with the name cut short (at a character boundary) when the whole would be longer than a name may be,
// so that a target whose own name fits can always be written.
std::string temporary_name(std::string_view name, std::string_view digits, NameUnits units);

// The failures both systems' read and write give, with their fixed texts.
inline OpError fail(ResponseCode code, const char* message) { return OpError{code, message}; }
inline OpError io_error() { return fail(ResponseCode::error, "io_error"); }
inline OpError denied() { return fail(ResponseCode::denied_path, "denied_path"); }

namespace detail {
// Test seam (POSIX systems): false makes every walk go one component at a time, as on kernels without
// openat2.
void use_openat2_for_test(bool use);
}  // namespace detail

// This system's read and write (linux/ or windows/file_ops.cpp); read_file and write_file run them and
// turn an exception into "worker_failed".
OpOutcome read_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths);
OpOutcome write_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths);

}  // namespace tovek::device::ops
