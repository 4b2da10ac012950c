// "exec" on Linux: /bin/sh -c with the command text, contained by a subreaper helper, output captured
// in bounded form, the whole tree ended before the answer.
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "device/ops/exec_request.h"
#include "device/ops/linux/output_stream.h"
#include "device/ops/linux/process_tree.h"
#include "device/ops/operations.h"
#include "device/ops/output_capture.h"

extern char** environ;

namespace tovek::device::ops {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using exec_detail::collect_output;
using exec_detail::Event;
using exec_detail::OutputStream;
using exec_detail::read_output;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// How long the helper may take to end the tree before the agent kills it and sweeps its session.
constexpr auto kEndBound = std::chrono::seconds(5);

OpError op_error(ResponseCode code, const char* message) { return OpError{code, message}; }

// What the helper has told so far.
struct HelperState {
  explicit HelperState(const asio::any_io_executor& ex, int fd) : pipe(ex), first_report(ex), exited(ex), ended(ex) {
    pipe.assign(fd);
  }
  asio::posix::stream_descriptor pipe;
  Event first_report;  // started or failed to start
  Event exited;        // the shell ended by itself, or can no longer be waited for
  Event ended;         // the helper ended the tree, or is gone
  bool started = false;
  bool spawn_failed = false;
  bool done = false;   // the helper reported that the tree is ended
  bool has_status = false;
  int wait_status = 0;
};

asio::awaitable<void> read_reports(std::shared_ptr<HelperState> h) {
  for (;;) {
    process_tree::HelperReport report;
    auto [ec, n] = co_await asio::async_read(h->pipe, asio::buffer(&report, sizeof report), kTuple);
    if (ec || n != sizeof report) break;
    switch (report.kind) {
      case process_tree::HelperReport::started:
        h->started = true;
        h->first_report.notify();
        break;
      case process_tree::HelperReport::spawn_failed:
        h->spawn_failed = true;
        h->first_report.notify();
        break;
      case process_tree::HelperReport::exited:
        if (!h->exited.is_set()) {
          h->has_status = true;
          h->wait_status = report.value;
          h->exited.notify();
        }
        break;
      case process_tree::HelperReport::done:
        h->done = true;
        h->ended.notify();
        break;
      default:
        break;
    }
  }
  // End of the pipe: the helper is gone, whatever it managed to say. A shell it was still waiting for
  // cannot be waited for anymore.
  h->first_report.notify();
  h->exited.notify();
  h->ended.notify();
}

std::vector<std::string> agent_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::int64_t elapsed_ms(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : ms;
}

asio::awaitable<OpOutcome> run_exec(const OpsContext& context, const boost::json::value& args, CancelSignal& cancel) {
  auto request = parse_exec_args(args);
  if (!request) co_return std::unexpected(request.error());

  std::string cwd = context.home();
  if (request->cwd) {
    auto resolved = context.resolve(*request->cwd);
    if (!resolved || !normalize_path(context.form(), *resolved)) co_return std::unexpected(op_error(ResponseCode::error, "bad_cwd"));
    cwd = *resolved;
  }
  struct stat st {};
  if (::stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    co_return std::unexpected(op_error(ResponseCode::not_found, "cwd_not_found"));
  }

  process_tree::SpawnPlan launch;
  launch.program = context.shell_program();
  launch.argv = {"sh", "-c", request->command};
  launch.env = child_environment(agent_environment());
  launch.cwd = cwd;

  auto ex = co_await asio::this_coro::executor;
  const Clock::time_point start = Clock::now();
  auto helper = process_tree::Helper::start(launch);
  if (!helper) co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));

  auto reports = std::make_shared<HelperState>(ex, helper->release_status());
  asio::co_spawn(ex, read_reports(reports), asio::detached);
  auto out = std::make_shared<OutputStream>(ex, helper->release_stdout());
  auto err = std::make_shared<OutputStream>(ex, helper->release_stderr());

  // Ends the tree and reaps the helper, bounded; used on every path once the helper exists.
  auto end_tree = [&]() -> asio::awaitable<void> {
    helper->request_end();
    asio::steady_timer bound(ex, kEndBound);
    co_await (reports->ended.wait() || [&]() -> asio::awaitable<void> { co_await bound.async_wait(kTuple); }());
    // Silent or gone without ending the tree (the command killed it): the agent sweeps the session.
    if (!reports->done) helper->force_end();
    asio::steady_timer tick(ex);
    for (int i = 0; i < 5000 && !helper->try_reap(); ++i) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(kTuple);
    }
  };

  co_await reports->first_report.wait();
  // The helper reports every failure to start. Gone without a word, it was killed, possibly by the
  // command itself before its "started" report got out: the command may have run, so carry on; the
  // shell can no longer be waited for and the session sweep ends what is left.
  if (reports->spawn_failed) {
    co_await end_tree();
    co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));
  }
  asio::co_spawn(ex, read_output(out), asio::detached);
  asio::co_spawn(ex, read_output(err), asio::detached);

  asio::steady_timer limit(ex, context.timings().second * request->timeout_sec);
  bool timer_fired = false;
  co_await (reports->exited.wait() ||
            [&]() -> asio::awaitable<void> {
              auto [ec] = co_await limit.async_wait(kTuple);
              if (!ec) timer_fired = true;
            }() ||
            cancel.wait());

  // Several may be ready at once: cancellation first, then the time limit, then the exit.
  const bool cancelled = cancel.is_fired();
  const bool exited = reports->exited.is_set();
  const bool timed_out = !cancelled && (timer_fired || !exited);
  const bool has_status = reports->has_status;
  const int wait_status = reports->wait_status;

  co_await end_tree();
  CollectedOutput stdout_text = co_await collect_output(*out, context.timings().collect_bound);
  CollectedOutput stderr_text = co_await collect_output(*err, context.timings().collect_bound);

  if (cancelled) co_return std::unexpected(op_error(ResponseCode::error, "cancelled"));
  if (timed_out) co_return std::unexpected(op_error(ResponseCode::timeout, "timeout"));

  const auto exit_code =
      has_status ? std::optional<std::int64_t>(exit_code_from_wait_status(wait_status)) : std::nullopt;
  boost::json::value result =
      exec_result(exit_code, std::move(stdout_text), std::move(stderr_text), elapsed_ms(start));
  co_return result;
}

}  // namespace

asio::awaitable<OpOutcome> exec_command(const OpsContext& context, const boost::json::value& args,
                                        CancelSignal& cancel) {
  // Every object of one run lives on one strand, so pipes, timers and captures need no locks.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_exec(context, args, cancel), asio::use_awaitable);
}

}  // namespace tovek::device::ops
