#include "device/protocol/request_task.h"

#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/diagnostics.h"
#include "core/utf8.h"
#include "device/activity/running_requests.h"
#include "device/protocol/request_activity.h"
#include "device/protocol/request_log.h"
#include "device/protocol/response.h"

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;
using MonotonicClock = std::chrono::steady_clock;
using activity::RunningRequests;

ops::OpOutcome worker_failed() { return std::unexpected(ops::OpError{ops::ResponseCode::error, "worker_failed"}); }

// A task's place on the list of running requests, given up when the task ends, whether it got to its
// end or was dropped unfinished: after its line is written (its line is handed to the record, so whoever
// reads the record on hearing of the end finds the line), which quit waits for.
class RunningEntry {
 public:
  explicit RunningEntry(std::uint64_t token) : token_(token) {}
  RunningEntry(RunningEntry&& other) noexcept : token_(std::exchange(other.token_, 0)) {}
  RunningEntry& operator=(RunningEntry&&) = delete;
  ~RunningEntry() {
    try {
      if (token_) RunningRequests::instance().remove(token_);
    } catch (...) {
      // A listener that failed: the entry is gone all the same.
    }
  }
  std::uint64_t token() const { return token_; }

 private:
  std::uint64_t token_;
};

// The end of every task, wherever it ran: the response, its log line and the hand-back.
void finish_request(RequestTaskInput& input, const RunningEntry& running, ops::OpOutcome outcome,
                    MonotonicClock::time_point start, const ops::OpPaths* paths = nullptr) noexcept {
  try {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::now() - start);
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
    const SentResponse sent = sent_response(text);
    input.queue.push(input.id, std::move(text));
    // Recorded once the answer is on its way; the record never holds it up.
    record_answered(input.id, input.op, input.args, input.context.get(), outcome, sent, ms, paths,
                    RunningRequests::instance().cause_of(running.token()));
  } catch (...) {
    // Out of memory while building the response: nothing sensible is left to send.
  }
}

// "read" and "write": the blocking job itself. A job that throws ends as "worker_failed".
ops::OpOutcome run_blocking_operation(const RequestTaskInput& input, ops::OpPaths& paths) noexcept {
  try {
    if (!input.context || !input.operations) return worker_failed();
    const Operations& table = *input.operations;
    const Operations::Blocking& op = input.op == OpKind::read ? table.read : table.write;
    if (!op) return worker_failed();
    return op(*input.context, input.args, paths);
  } catch (...) {
    return worker_failed();
  }
}

// The first command chooses how commands are contained, which may ask the user's systemd manager over
// the session bus and wait seconds for it: on the pool, never on a runtime thread.
asio::awaitable<void> choose_containment(const ops::OpsContext& context) {
  context.containment()->subtree(context.exec_helper());
  co_return;
}

asio::awaitable<void> run_exec_task(RequestTaskInput input, RunningEntry running, MonotonicClock::time_point start) {
  ops::OpOutcome outcome = worker_failed();
  if (input.context && input.operations && input.operations->exec && input.cancel) {
    try {
      if (const auto* containment = input.context->containment(); containment && !containment->chosen()) {
        co_await asio::co_spawn(input.blocking, choose_containment(*input.context), asio::use_awaitable);
      }
      outcome = co_await input.operations->exec(*input.context, input.args, *input.cancel);
    } catch (...) {
      // Same answer as a failed blocking job: the gateway still learns the request is over.
      outcome = worker_failed();
    }
  }
  finish_request(input, running, std::move(outcome), start);
}

// What the user is shown of a running request: the command, or the path as given, cut to what a window
// can show (a command may be long).
std::string running_what(OpKind op, const core::json::value& args) {
  constexpr std::size_t kShownCodePoints = 400;
  const char* key = op == OpKind::exec ? "command" : "path";
  if (const auto* object = args.if_object()) {
    if (const auto* v = object->if_contains(key); v != nullptr && v->is_string()) {
      return std::string(core::utf8::first_code_points(v->get_string(), kShownCodePoints));
    }
  }
  return {};
}

}  // namespace

std::shared_ptr<const Operations> Operations::standard() {
  static const auto table = std::make_shared<const Operations>(Operations{
      .read = [](const ops::OpsContext& context, const core::json::value& args,
                 ops::OpPaths& paths) { return ops::read_file(context, args, paths); },
      .write = [](const ops::OpsContext& context, const core::json::value& args,
                  ops::OpPaths& paths) { return ops::write_file(context, args, paths); },
      .exec = [](const ops::OpsContext& context, const core::json::value& args,
                 ops::CancelSignal& cancel) { return ops::exec_command(context, args, cancel); },
  });
  return table;
}

std::uint64_t system_wall_clock_ms() {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

void start_request_task(RequestTaskInput input, const asio::any_io_executor& tasks) {
  // The task's duration counts from here, its start, whatever queue it then waits in.
  const auto start = MonotonicClock::now();
  RunningEntry running(RunningRequests::instance().add(
      {input.id, std::string(op_text(input.op)), running_what(input.op, input.args), std::chrono::system_clock::now()},
      input.cancel));
  if (input.op == OpKind::exec) {
    // Posted, not spawned here: a spawned task runs at once up to its first wait, and the start of a
    // command (its group, the hand-off to the supervisor, the pipes) would then cost the caller's
    // strand, the link's, which every request of the connection passes through. Posted to a strand of
    // its own, which the command's run then uses as it is, without a second turn of the runtime's queue
    // to reach one.
    const asio::any_io_executor strand = asio::make_strand(tasks);
    asio::post(strand, [strand, input = std::move(input), running = std::move(running), start]() mutable {
      asio::co_spawn(strand, run_exec_task(std::move(input), std::move(running), start), asio::detached);
    });
    return;
  }
  const asio::any_io_executor pool = input.blocking;
  asio::post(pool, [input = std::move(input), running = std::move(running), start]() mutable {
    ops::OpPaths paths;
    ops::OpOutcome outcome = run_blocking_operation(input, paths);
    finish_request(input, running, std::move(outcome), start, &paths);
  });
}

}  // namespace tovek::device::protocol
