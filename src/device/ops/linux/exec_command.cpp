// "exec" on Linux: /bin/sh -c with the command text, contained by a control group of its own where one
// can be had and by the subreaper helper in any case, output captured in bounded form, the whole tree
// ended before the answer.
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "device/ops/exec_request.h"
#include "device/ops/exec_run.h"
#include "device/ops/linux/control_group.h"
#include "device/ops/linux/helper_protocol.h"
#include "device/ops/linux/output_stream.h"
#include "device/ops/linux/process_tree.h"
#include "device/ops/linux/unique_fd.h"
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
using exec_detail::run_answer;
using Descriptor = asio::posix::stream_descriptor;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// How long the helper may take to end the tree (and then to exit) before the agent kills the helper and
// the shell itself.
constexpr auto kEndBound = std::chrono::seconds(5);

OpError op_error(ResponseCode code, const char* message) { return OpError{code, message}; }

// One run as the agent sees it. Every member is used on the run's strand only.
struct Run {
  Run(const asio::any_io_executor& ex, std::string helper_program, UniqueFd& run_channel)
      : helper_program(std::move(helper_program)),
        channel(ex),
        helper_watch(ex),
        shell_watch(ex),
        first_report(ex),
        exited(ex),
        settled(ex),
        ended(ex),
        helper_gone(ex) {
    channel.assign(run_channel.release());
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    // Dropped before the end (the runtime went away mid-run): the closed channel asks the helper to end
    // the tree, and a helper the command stopped is woken to see it.
    boost::system::error_code ignored;
    channel.close(ignored);
    if (!helper_gone.is_set()) process_tree::signal_process(helper_pidfd(), SIGCONT);
  }

  int helper_pidfd() { return helper_watch.is_open() ? helper_watch.native_handle() : -1; }
  void shell_ended() {
    exited.notify();
    settled.notify();
  }
  int shell_pidfd() { return shell_watch.is_open() ? shell_watch.native_handle() : -1; }

  // The end request; also wakes a helper or supervisor the command stopped.
  void request_end() {
    if (channel.is_open()) {
      const char byte = 'K';
      // A full or closed channel needs no second byte: closing is the same request.
      (void)!::send(channel.native_handle(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (!helper_gone.is_set()) process_tree::signal_process(helper_pidfd(), SIGCONT);
    process_tree::continue_supervisor(helper_program);
  }

  const std::string helper_program;
  std::optional<control_group::Group> group;  // the run's control group, when it has one
  Descriptor channel;                         // reports in, the end request out
  Descriptor helper_watch;                    // the run helper's pidfd, once reported
  Descriptor shell_watch;                     // the shell's pidfd, once reported
  Event first_report;                         // the shell started, or could not start
  Event exited;                               // the shell ended, or can no longer be waited for
  Event settled;                              // exited, or the start failed: the run's one wait
  Event ended;                                // the tree was ended (or the channel is gone)
  Event helper_gone;                          // the run helper has exited
  bool started = false;
  bool spawn_failed = false;
  bool done = false;  // the helper, or the supervisor after it, reported that the tree is ended
  bool has_status = false;
  int wait_status = 0;
  bool watching_helper = false;
  bool watching_shell = false;
  pid_t helper_pid = 0;
  pid_t shell_pid = 0;
};

// True once the process of `pidfd` has exited.
bool has_exited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Waits until the process of a pidfd has exited; false when the wait was aborted (the run is over).
// A completed wait is only a hint: the runtime's reactor can hand a wait the readiness it fetched for a
// descriptor that was closed a moment before and whose reactor record this descriptor now reuses. Taken
// at its word, a live shell counted as ended and was killed before it ran.
asio::awaitable<bool> wait_for_exit(Descriptor& pidfd) {
  bool exited = false;
  for (bool waiting = true; waiting;) {
    auto [ec] = co_await pidfd.async_wait(Descriptor::wait_read, kTuple);
    exited = !ec && pidfd.is_open() && has_exited(pidfd.native_handle());
    waiting = !ec && pidfd.is_open() && !exited;
  }
  co_return exited;
}

asio::awaitable<void> watch_shell(std::shared_ptr<Run> r) {
  // Seen here even when the helper was stopped or killed before it could say so.
  const bool exited = co_await wait_for_exit(r->shell_watch);
  if (exited) r->shell_ended();
}

asio::awaitable<void> watch_helper(std::shared_ptr<Run> r) {
  const bool exited = co_await wait_for_exit(r->helper_watch);
  if (!exited) co_return;
  // A helper that is gone cannot report the shell's end anymore.
  r->helper_gone.notify();
  r->shell_ended();
}

void take_report(Run& r, const helper_protocol::Report& report, int passed_fd) {
  switch (report.kind) {
    case helper_protocol::Report::helper:
      if (!r.helper_pid) r.helper_pid = report.value;
      if (passed_fd >= 0 && !r.helper_watch.is_open()) {
        r.helper_watch.assign(passed_fd);
        passed_fd = -1;
      }
      break;
    case helper_protocol::Report::started:
      r.started = true;
      if (!r.shell_pid) r.shell_pid = report.value;
      if (passed_fd >= 0 && !r.shell_watch.is_open()) {
        r.shell_watch.assign(passed_fd);
        passed_fd = -1;
      }
      r.first_report.notify();
      break;
    case helper_protocol::Report::spawn_failed:
      r.spawn_failed = true;
      r.first_report.notify();
      r.settled.notify();
      break;
    case helper_protocol::Report::exited:
      if (!r.has_status) {
        r.has_status = true;
        r.wait_status = report.value;
      }
      r.shell_ended();
      break;
    case helper_protocol::Report::done:
      r.done = true;
      r.ended.notify();
      break;
    default: break;
  }
  if (passed_fd >= 0) ::close(passed_fd);
}

// One datagram: 1 taken, 0 none waiting, -1 end of the channel.
int receive_report(Run& r) {
  helper_protocol::Report report;
  int fds[1] = {-1};
  helper_protocol::Received got;
  do {
    got =
        helper_protocol::receive_with_descriptors(r.channel.native_handle(), &report, sizeof report, fds, MSG_DONTWAIT);
    // A peer that closed with our end request unread leaves a reset to report first, ahead of the
    // reports still queued; reading it clears it.
  } while (got.bytes < 0 && (errno == EINTR || errno == ECONNRESET));
  if (got.bytes < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  if (got.bytes == 0) return -1;
  const int passed = got.descriptors > 0 ? fds[0] : -1;
  const ssize_t n = got.bytes;
  if (n != static_cast<ssize_t>(sizeof report)) {
    if (passed >= 0) ::close(passed);
    return 1;
  }
  take_report(r, report, passed);
  return 1;
}

asio::awaitable<void> read_reports(std::shared_ptr<Run> r) {
  for (bool open = true; open;) {
    auto [ec] = co_await r->channel.async_wait(Descriptor::wait_read, kTuple);
    if (ec) break;
    int got;
    while ((got = receive_report(*r)) > 0) {
      if (r->helper_watch.is_open() && !r->watching_helper) {
        r->watching_helper = true;
        asio::co_spawn(r->channel.get_executor(), watch_helper(r), asio::detached);
      }
      if (r->shell_watch.is_open() && !r->watching_shell) {
        r->watching_shell = true;
        asio::co_spawn(r->channel.get_executor(), watch_shell(r), asio::detached);
      }
    }
    open = got == 0;
  }
  // End of the channel: the helper and the supervisor are done with this run, whatever they managed
  // to say. A shell it was still waiting for cannot be waited for through it anymore.
  r->first_report.notify();
  r->shell_ended();
  r->ended.notify();
}

// Waits for `event` at most `bound`.
asio::awaitable<void> wait_bounded(Event& event, std::chrono::milliseconds bound) {
  if (event.is_set()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  co_await (event.wait() || [&]() -> asio::awaitable<void> { co_await timer.async_wait(kTuple); }());
}

// Freezes the run's group, kills everything in it and waits, bounded, until the kernel says it is empty;
// then thaws it again: a shell that joins it only now, because the run ended before its start was
// through, must not stand frozen where its helper cannot end it. A group already empty (a command that
// started nothing that outlived it) needs none of that.
asio::awaitable<void> empty_group(const control_group::Group& group) {
  if (!group.populated()) co_return;
  group.freeze();
  group.kill();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto step = std::chrono::microseconds(100);
  for (const auto deadline = Clock::now() + kEndBound; group.populated() && Clock::now() < deadline;) {
    timer.expires_after(step);
    co_await timer.async_wait(kTuple);
    step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(20));
  }
  group.thaw();
}

// Ends the tree, bounded; used on every path once the run was handed over. The run's control group is
// ended first: whatever the command did to its helpers, nothing of it is left outside the group. The
// run helper then ends what is below it; when the command killed the run helper, the supervisor ends
// what it left. Should both fail to answer, the agent kills the helper and the shell itself. Last, the
// group is removed, and whatever a command moved elsewhere in the subtree is ended too.
asio::awaitable<void> end_tree(std::shared_ptr<Run> r) {
  if (r->group) co_await empty_group(*r->group);
  // A helper that said "done" has ended the tree and exits by itself; it needs no end request.
  if (!r->done) r->request_end();
  co_await wait_bounded(r->ended, kEndBound);
  // "done" means the tree is ended; the helper's own exit, which follows, adds nothing to wait for.
  if (!r->done) {
    process_tree::signal_process(r->shell_pidfd(), SIGKILL);
    process_tree::signal_process(r->helper_pidfd(), SIGKILL);
    if (r->helper_watch.is_open()) co_await wait_bounded(r->helper_gone, kEndBound);
  }
  // Neither helper could end the tree (a command killed them both): what is left of the run's session and
  // process group is ended here. A process that made a session of its own is out of reach without a group.
  if (!r->done && !r->group) process_tree::end_leftovers(r->helper_pid, r->shell_pid);
  if (r->group) {
    // Once more, for a shell that joined after the first pass.
    co_await empty_group(*r->group);
    auto subtree = r->group->subtree();
    r->group->release();
    r->group.reset();
    std::vector<control_group::Group> strays = subtree->strays();
    for (control_group::Group& stray : strays) {
      co_await empty_group(stray);
      stray.remove();
    }
  }
}

std::vector<std::string> agent_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace

asio::awaitable<OpOutcome> exec_detail::run_exec(const OpsContext& context, const boost::json::value& args,
                                                 CancelSignal& cancel) {
  auto begun = start_exec(context, args, [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
  if (!begun) co_return std::unexpected(begun.error());
  const ExecRequest& request = begun->request;

  process_tree::SpawnPlan launch;
  launch.program = context.shell_program();
  // "--": a command text that begins with "-" or "+" is the command, not shell options.
  launch.argv = {"sh", "-c", "--", request.command};
  launch.env = child_environment(agent_environment());
  launch.cwd = begun->cwd;

  auto ex = co_await asio::this_coro::executor;
  const Clock::time_point start = Clock::now();
  // A group of its own when commands are contained in control groups; without one (the subtree is
  // full, say) the run is still contained by its helper.
  std::optional<control_group::Group> group;
  if (auto subtree = context.containment() ? context.containment()->subtree(context.exec_helper()) : nullptr) {
    if (auto made = subtree->make_group()) group.emplace(std::move(*made));
  }
  auto run = process_tree::start_run(context.exec_helper(), launch, group ? group->dir() : -1);
  if (!run) co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));

  auto out = std::make_shared<OutputStream>(ex, run->out.release());
  auto err = std::make_shared<OutputStream>(ex, run->err.release());
  auto r = std::make_shared<Run>(ex, context.exec_helper(), run->channel);
  r->group = std::move(group);
  asio::co_spawn(ex, read_reports(r), asio::detached);
  asio::co_spawn(ex, read_output(out), asio::detached);
  asio::co_spawn(ex, read_output(err), asio::detached);

  // The time limit and the cancellation count from here, also while the start is still under way.
  asio::steady_timer limit(ex, context.timings().second * request.timeout_sec);
  bool timer_fired = false;
  // An event already set needs no race: each race costs the waiting coroutine a few turns of the
  // runtime's queue, for the losers' cancellations, which a busy runtime makes long.
  auto until_end_or = [&](Event& event) -> asio::awaitable<void> {
    if (event.is_set()) co_return;
    co_await (event.wait() || [&]() -> asio::awaitable<void> {
      auto [ec] = co_await limit.async_wait(kTuple);
      if (!ec) timer_fired = true;
    }() || cancel.wait());
  };

  // One wait for the usual road, start and end together; the start's report alone is waited for only
  // when the run ended without one (its helper went early), as it tells a failed start from a run.
  co_await until_end_or(r->settled);
  if (!timer_fired && !cancel.is_fired()) co_await until_end_or(r->first_report);
  // No "started": no code of the command ran (the shell reports before it executes the program).
  if (r->spawn_failed || (r->first_report.is_set() && !r->started)) {
    co_await end_tree(r);
    co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));
  }
  if (!timer_fired && !cancel.is_fired()) co_await until_end_or(r->exited);

  // Several may be ready at once: cancellation first, then the time limit, then the exit.
  const bool cancelled = cancel.is_fired();
  const bool exited = r->exited.is_set();
  const bool timed_out = !cancelled && (timer_fired || !exited);

  co_await end_tree(r);
  // Read after the end: a helper the command had stopped reports the shell's status only once woken.
  const bool has_status = r->has_status;
  const int wait_status = r->wait_status;
  const auto exit_code =
      has_status ? std::optional<std::int64_t>(exit_code_from_wait_status(wait_status)) : std::nullopt;
  CollectedOutput stdout_text = co_await collect_output(*out, context.timings().collect_bound);
  CollectedOutput stderr_text = co_await collect_output(*err, context.timings().collect_bound);
  // The shell reports its own start before it executes the program, so a failed exec comes later.
  const bool started = !r->spawn_failed && r->started;
  co_return run_answer({cancelled, timed_out, started, exit_code}, std::move(stdout_text), std::move(stderr_text),
                       start);
}

}  // namespace tovek::device::ops
