// The three device operations a verified request can run: "read", "write" and "exec".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "device/ops/cancel_signal.h"
#include "device/ops/ops_context.h"
#include "device/ops/response_code.h"

namespace tovek::device::ops {

// A failed operation: the response code and its fixed message text ("bad_args", "not_found", ...).
// Never carries operating-system text or a path.
struct OpError {
  ResponseCode code = ResponseCode::error;
  std::string message;
  friend bool operator==(const OpError&, const OpError&) = default;
};

using OpOutcome = std::expected<boost::json::value, OpError>;

// The message of a command ended before it finished; the activity record tells such an end by it.
inline constexpr std::string_view kCancelledMessage = "cancelled";

// Blocking file-system work: run on the pool for blocking work, never on the async runtime's threads.
// `args` may be any JSON value (a non-object gives "bad_args").
OpOutcome read_file(const OpsContext& context, const boost::json::value& args);
OpOutcome write_file(const OpsContext& context, const boost::json::value& args);

// Where a file operation looked, for the request log: the path resolved from the request, and the
// final path it worked on with links followed (each empty when the operation did not get that far).
struct OpPaths {
  std::string resolved;
  std::string final;
};

// The same, also telling where they looked.
OpOutcome read_file(const OpsContext& context, const boost::json::value& args, OpPaths& paths);
OpOutcome write_file(const OpsContext& context, const boost::json::value& args, OpPaths& paths);

// Runs one shell command. A coroutine for the async runtime; it never blocks a thread. `cancel` must
// outlive the call. When it answers, the command's whole process tree has been ended.
boost::asio::awaitable<OpOutcome> exec_command(const OpsContext& context, const boost::json::value& args,
                                               CancelSignal& cancel);

}  // namespace tovek::device::ops
