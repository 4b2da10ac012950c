// The checked arguments of "read" and "write".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// The request's path as this computer names it, kept in `paths.resolved`: "bad_path" when it names no
// path here, "denied_path" when the policy refuses it, before the file system is asked anything.
std::expected<std::string, OpError> resolve_allowed(const OpsContext& context, std::string_view requested,
                                                    OpPaths& paths);

// What a write's plan asks of one file system.
struct PathSystem {
  // "/a/b" -> ("/a", "b"); false for a path with no parent and name.
  bool (*split_last)(const std::string& path, std::string& parent, std::string& name);
  // Whether an entry is there (links not followed); "io_error" when that cannot be told.
  std::expected<bool, OpError> (*exists)(const std::string& path);
  // The path with every link resolved; "not_found" or "io_error".
  std::expected<std::string, OpError> (*final_path)(const std::string& path);
  // `base` and one more name, with the system's separator.
  std::string (*join)(std::string base, const std::string& name);
};

// Where a write will land, judged before anything is made.
struct WritePlan {
  std::string name;                  // the target's name
  std::string real_ancestor;         // the nearest existing ancestor folder, links resolved
  std::vector<std::string> missing;  // the folders to make below it, outermost first
  std::string planned_parent;        // real_ancestor and the missing folders
  std::string planned_target;        // planned_parent and the name; kept in `paths.final`
};

// The plan for writing `resolved` (already allowed): its nearest existing ancestor, the folders missing
// below it, and the folder and target they lead to, both of which the policy must allow.
std::expected<WritePlan, OpError> plan_write(const OpsContext& context, const std::string& resolved, OpPaths& paths,
                                             const PathSystem& system);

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
