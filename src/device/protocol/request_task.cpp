#include "device/protocol/request_task.h"

#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/diagnostics.h"
#include "device/protocol/request_log.h"
#include "device/protocol/response.h"

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;

ops::OpOutcome worker_failed() {
  return std::unexpected(ops::OpError{ops::ResponseCode::error, "worker_failed"});
}

// Runs a blocking operation as a job on the pool and waits for it without holding a runtime thread.
asio::awaitable<ops::OpOutcome> run_blocking(const asio::any_io_executor& pool, const Operations::Blocking& op,
                                             const ops::OpsContext& context, const core::json::value& args) {
  try {
    co_return co_await asio::co_spawn(
        pool, [&]() -> asio::awaitable<ops::OpOutcome> { co_return op(context, args); }, asio::use_awaitable);
  } catch (...) {
    co_return worker_failed();
  }
}

asio::awaitable<ops::OpOutcome> run_operation(RequestTaskInput& input) {
  if (!input.context || !input.operations) co_return worker_failed();
  const Operations& table = *input.operations;
  switch (input.op) {
    case OpKind::read:
      if (!table.read) co_return worker_failed();
      co_return co_await run_blocking(input.blocking, table.read, *input.context, input.args);
    case OpKind::write:
      if (!table.write) co_return worker_failed();
      co_return co_await run_blocking(input.blocking, table.write, *input.context, input.args);
    case OpKind::exec:
      if (!table.exec || !input.cancel) co_return worker_failed();
      try {
        co_return co_await table.exec(*input.context, input.args, *input.cancel);
      } catch (...) {
        // Same answer as a failed blocking job: the gateway still learns the request is over.
        co_return worker_failed();
      }
  }
  co_return worker_failed();
}

}  // namespace

std::shared_ptr<const Operations> Operations::standard() {
  static const auto table = std::make_shared<const Operations>(Operations{
      .read = [](const ops::OpsContext& context, const core::json::value& args) { return ops::read_file(context, args); },
      .write = [](const ops::OpsContext& context,
                  const core::json::value& args) { return ops::write_file(context, args); },
      .exec = [](const ops::OpsContext& context, const core::json::value& args,
                 ops::CancelSignal& cancel) { return ops::exec_command(context, args, cancel); },
  });
  return table;
}

std::uint64_t system_wall_clock_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

asio::awaitable<void> run_request_task(RequestTaskInput input) {
  try {
    const auto start = std::chrono::steady_clock::now();
    ops::OpOutcome outcome = co_await run_operation(input);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::uint64_t ms = static_cast<std::uint64_t>(elapsed.count());
    const std::string_view op = op_text(input.op);

    std::string text;
    if (outcome) {
      text = bounded_success_response(input.id, *outcome);
      core::diag(success_line(input.id, op, *outcome, text.size(), ms));
    } else {
      const std::string_view code = ops::to_text(outcome.error().code);
      core::diag(failed_line(input.id, op, code, ms));
      text = failure_response(input.id, code, outcome.error().message);
    }
    input.queue.push(std::move(input.id), std::move(text));
  } catch (...) {
    // Out of memory while building the response: nothing sensible is left to send.
  }
}

}  // namespace tovek::device::protocol
