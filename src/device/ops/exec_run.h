// What both platforms share of one run of "exec": the strand it runs on (exec_command gives it one) and
// its ending, once nothing the command started is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "device/ops/cancel_signal.h"
#include "device/ops/operations.h"
#include "device/ops/ops_context.h"
#include "device/ops/output_capture.h"

namespace tovek::device::ops::exec_detail {

// The platform's run of one command, on a strand of its own.
boost::asio::awaitable<OpOutcome> run_exec(const OpsContext& context, const boost::json::value& args,
                                           CancelSignal& cancel);

// How the run ended, as its platform saw it once nothing the command started is left and its output
// is collected.
struct RunEnd {
  bool cancelled = false;
  bool timed_out = false;
  bool started = true;  // false: no code of the command ran
  std::optional<std::int64_t> exit_code;
};

// The answer: cancellation first, then the time limit, then a command that never started, then the
// exit with both outputs.
OpOutcome run_answer(const RunEnd& end, CollectedOutput out, CollectedOutput err,
                     std::chrono::steady_clock::time_point start);

}  // namespace tovek::device::ops::exec_detail
