// Running one accepted request: the operation, its response, its log line and the hand-back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "device/ops/cancel_signal.h"
#include "device/ops/operations.h"
#include "device/protocol/op_kind.h"
#include "device/protocol/outbound_queue.h"

namespace tovek::device::protocol {

// The operations a task can call. The standard table calls the real ones; tests and benchmarks put
// their own in to control outcomes and timing.
struct Operations {
  // `paths` tells the activity record where a file operation looked.
  using Blocking =
      std::function<ops::OpOutcome(const ops::OpsContext&, const core::json::value& args, ops::OpPaths& paths)>;
  using Async = std::function<boost::asio::awaitable<ops::OpOutcome>(
      const ops::OpsContext&, const core::json::value& args, ops::CancelSignal& cancel)>;

  Blocking read;
  Blocking write;
  Async exec;

  static std::shared_ptr<const Operations> standard();
};

// Milliseconds since 1970 by the wall clock; a clock before 1970 reads as 0.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_clock_ms();

// Where and with what the requests of a connection run. Built by whoever owns the runtime; tasks keep
// copies of what they need, so it may go away while they run. The blocking pool must outlive them.
struct RequestRuntime {
  boost::asio::any_io_executor tasks;     // the asynchronous runtime: tasks and "exec"
  boost::asio::any_io_executor blocking;  // the pool for blocking work: "read" and "write"
  std::shared_ptr<const Operations> operations = Operations::standard();
  WallClock wall_clock = system_wall_clock_ms;
};

struct RequestTaskInput {
  std::string id;
  OpKind op;
  core::json::value args;
  std::shared_ptr<ops::CancelSignal> cancel;  // the receiving side; fired by a cancel, a pause or the end
  std::shared_ptr<const ops::OpsContext> context;
  OutboundSender queue;
  boost::asio::any_io_executor blocking;
  std::shared_ptr<const Operations> operations;
};

// Starts the task without waiting for it: it runs the operation, writes the request's log line and
// queues its response (dropped silently when the connection has ended). "read" and "write" run as one
// job on the blocking pool from start to queued response, so the answer reaches the link's strand
// without a hop back through the runtime; "exec" runs on `tasks`. Never throws.
void start_request_task(RequestTaskInput input, const boost::asio::any_io_executor& tasks);

}  // namespace tovek::device::protocol
