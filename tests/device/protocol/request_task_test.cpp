#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json.h"
#include "device/ops/ops_context.h"
#include "device/protocol/dispatch.h"
#include "device/protocol/response.h"
#include "protocol_test_support.h"

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;
using testing::CapturedDiagnostics;
using testing::refusal;

json::value parse(std::string_view text) { return *json::parse_strict(text); }

// Operations whose outcome the args choose, so each response and log form can be produced on purpose.
//   read  {"text":n}       -> {"text":"aaa..."} (n letters)   {"result":v} -> v
//         {"gate":true}    -> waits until the test opens the gate, then {"text":""}
//         {"throw":true}   -> the job throws
//   write                  -> the job throws
//   exec  {"exitCode":v}   -> {"exitCode":v}                  {"hold":true} -> waits for its cancel signal
//         {"sleepMs":n}    -> waits n ms on a timer, then {}
struct FakeOperations {
  asio::io_context* runtime = nullptr;
  std::shared_future<void> gate;
  std::atomic<bool> read_on_runtime_thread{false};
  std::atomic<bool> exec_off_runtime_thread{false};
  std::atomic<int> exec_calls{0};

  std::shared_ptr<const Operations> table() {
    return std::make_shared<const Operations>(Operations{
        .read = [this](const ops::OpsContext&, const json::value& args, ops::OpPaths&) -> ops::OpOutcome {
          if (runtime->get_executor().running_in_this_thread()) read_on_runtime_thread = true;
          const json::object& a = args.as_object();
          if (a.contains("throw")) throw std::runtime_error("broken job");
          if (a.contains("gate")) gate.wait();
          if (const auto* result = a.if_contains("result")) return *result;
          const auto n = a.contains("text") ? a.at("text").to_number<std::size_t>() : 0;
          return json::value(json::object{{"text", std::string(n, 'a')}});
        },
        .write = [](const ops::OpsContext&, const json::value&, ops::OpPaths&) -> ops::OpOutcome {
          throw std::logic_error("broken job");
        },
        .exec = [this](const ops::OpsContext&, const json::value& args,
                       ops::CancelSignal& cancel) -> asio::awaitable<ops::OpOutcome> {
          ++exec_calls;
          if (!runtime->get_executor().running_in_this_thread()) exec_off_runtime_thread = true;
          const json::object& a = args.as_object();
          if (a.contains("hold")) {
            co_await cancel.wait();
            co_return std::unexpected(ops::OpError{ops::ResponseCode::error, "cancelled"});
          }
          if (a.contains("sleepMs")) {
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(a.at("sleepMs").to_number<int>()));
            co_await timer.async_wait(asio::use_awaitable);
            co_return json::value(json::object{});
          }
          co_return json::value(json::object{{"exitCode", a.at("exitCode")}});
        },
    });
  }
};

class RequestTaskTest : public ::testing::Test {
 protected:
  RequestTaskTest() : guard(io.get_executor()), queue(io.get_executor()) {
    fake.runtime = &io;
    fake.gate = gate_opener.get_future().share();
    runtime.tasks = io.get_executor();
    runtime.blocking = pool.get_executor();
    runtime.operations = fake.table();
    runner = std::thread([this] { io.run(); });
  }
  ~RequestTaskTest() override {
    if (!gate_opened) gate_opener.set_value();
    registry.cancel_all();
    guard.reset();
    io.stop();
    runner.join();
    pool.join();
  }

  DispatchResult dispatch(const std::string& id, OpKind op, std::string_view args) {
    return dispatch_request(registry, queue.sender(), context, id, op, parse(args), runtime);
  }

  // The next response the exchange would send; fails instead of hanging when none comes.
  OutboundItem next() {
    auto item = asio::co_spawn(io, queue.pop(), asio::use_future);
    if (item.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no response arrived";
      queue.close();
      return {};
    }
    auto popped = item.get();
    return popped ? *popped : OutboundItem{};
  }

  void open_gate() {
    gate_opened = true;
    gate_opener.set_value();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  asio::thread_pool pool{2};
  std::promise<void> gate_opener;
  bool gate_opened = false;
  FakeOperations fake;
  RequestRuntime runtime;
  // The fakes never look at it; the real operations' context is exercised with them elsewhere.
  std::shared_ptr<const ops::OpsContext> context = ops::OpsContext::create(
      ops::PathForm::posix, "/home/u", {}, [](std::string_view) { return std::optional<std::string>(); },
      [](const std::string&) { return std::optional<std::string>(); });
  CapturedDiagnostics diagnostics;
  OutboundQueue queue;
  InFlightRegistry registry;
  std::thread runner;
};

// The duration a log line ends with (", <ms> ms"), or -1 when it does not end that way.
long duration_of(const std::string& line, std::string* head = nullptr) {
  const auto comma = line.rfind(", ");
  if (comma == std::string::npos || !line.ends_with(" ms")) return -1;
  const std::string digits = line.substr(comma + 2, line.size() - comma - 5);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  if (head) *head = line.substr(0, comma);
  return std::stol(digits);
}

// `line` is `expected_head` followed by ", <ms> ms" with any duration.
void expect_line(const std::string& line, const std::string& expected_head) {
  std::string head;
  EXPECT_GE(duration_of(line, &head), 0) << line;
  EXPECT_EQ(head, expected_head);
}

TEST_F(RequestTaskTest, SuccessResponseIsCanonicalAtEveryLevel) {
  ASSERT_TRUE(
      dispatch("r1", OpKind::read, R"({"result":{"z":[{"y":1,"b":true}],"a":{"d":null,"c":"\u00e9"}}})").accepted);
  EXPECT_TRUE(registry.contains("r1"));
  const OutboundItem item = next();
  EXPECT_EQ(item.id, "r1");
  const std::string expected =
      "{\"id\":\"r1\",\"ok\":true,\"result\":{\"a\":{\"c\":\"\xC3\xA9\",\"d\":null},\"z\":[{\"b\":true,\"y\":1}]},"
      "\"t\":\"res\"}";
  EXPECT_EQ(item.text, expected);
  const auto lines = diagnostics.wait_for(1);
  ASSERT_EQ(lines.size(), 1u);
  expect_line(lines[0], "device req r1 read ok, " + std::to_string(expected.size()) + " bytes");
  // The exchange forgets the id when it takes the response, not the task.
  EXPECT_TRUE(registry.contains("r1"));
}

TEST_F(RequestTaskTest, ExitCodeDecidesTheLogForm) {
  struct Case {
    const char* exit_code;
    std::string line;
  };
  const Case cases[] = {
      {"-1", "ok exit -1"}, {"0", "ok exit 0"}, {"9223372036854775807", "ok exit 9223372036854775807"},
      {"null", "ok"},       {"1.0", "ok"},      {"9223372036854775808", "ok"},
      {"\"3\"", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_code);
    diagnostics.clear();
    ASSERT_TRUE(dispatch("x", OpKind::exec, std::string("{\"exitCode\":") + c.exit_code + "}").accepted);
    const OutboundItem item = next();
    registry.remove(item.id);
    EXPECT_EQ(item.text, std::string("{\"id\":\"x\",\"ok\":true,\"result\":{\"exitCode\":") +
                             json::canonical_json(parse(c.exit_code)) + "},\"t\":\"res\"}");
    const auto lines = diagnostics.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    expect_line(lines[0], "device req x exec " + c.line + ", " + std::to_string(item.text.size()) + " bytes");
  }
}

TEST_F(RequestTaskTest, ResponseSizeLimit) {
  const std::string prefix = R"({"id":"big","ok":true,"result":{"text":")";
  const std::string suffix = R"("},"t":"res"})";
  const std::size_t fits = kMaxResponseBytes - prefix.size() - suffix.size();

  ASSERT_TRUE(dispatch("big", OpKind::read, "{\"text\":" + std::to_string(fits) + "}").accepted);
  OutboundItem item = next();
  registry.remove("big");
  EXPECT_EQ(item.text.size(), kMaxResponseBytes);
  EXPECT_EQ(item.text, prefix + std::string(fits, 'a') + suffix);
  auto lines = diagnostics.wait_for(1);
  expect_line(lines.at(0), "device req big read ok, 1048576 bytes");

  diagnostics.clear();
  ASSERT_TRUE(dispatch("big", OpKind::read, "{\"text\":" + std::to_string(fits + 1) + "}").accepted);
  item = next();
  const std::string replaced = refusal("big", "too_large", "result_too_large");
  EXPECT_EQ(item.text, replaced);
  lines = diagnostics.wait_for(1);
  // Still an "ok" line, counting the bytes of what was actually queued.
  expect_line(lines.at(0), "device req big read ok, " + std::to_string(replaced.size()) + " bytes");
}

TEST_F(RequestTaskTest, FailedJobsAnswerWorkerFailed) {
  ASSERT_TRUE(dispatch("w", OpKind::write, R"({"path":"a","content":""})").accepted);
  EXPECT_EQ(next().text, refusal("w", "error", "worker_failed"));
  ASSERT_TRUE(dispatch("r", OpKind::read, R"({"throw":true})").accepted);
  EXPECT_EQ(next().text, refusal("r", "error", "worker_failed"));
  const auto lines = diagnostics.wait_for(2);
  ASSERT_EQ(lines.size(), 2u);
  expect_line(lines[0], "device req w write failed: error");
  expect_line(lines[1], "device req r read failed: error");
}

TEST_F(RequestTaskTest, FileJobsRunOnThePoolAndExecOnTheRuntime) {
  ASSERT_TRUE(dispatch("r", OpKind::read, R"({"text":1})").accepted);
  next();
  ASSERT_TRUE(dispatch("e", OpKind::exec, R"({"exitCode":0})").accepted);
  next();
  EXPECT_FALSE(fake.read_on_runtime_thread);
  EXPECT_FALSE(fake.exec_off_runtime_thread);
}

// The link dispatches in a turn of its strand, which every frame and answer of the connection passes:
// a command's start (its group, the hand-off, the pipes) must come after that turn, not inside it.
TEST_F(RequestTaskTest, ExecDispatchedOnTheRuntimeStartsAfterTheDispatchingTurn) {
  int calls_in_turn = -1;
  auto dispatching_turn = [&] {
    ASSERT_TRUE(dispatch("e", OpKind::exec, R"({"exitCode":0})").accepted);
    calls_in_turn = fake.exec_calls.load();
  };
  auto turn = asio::post(io, asio::use_future(dispatching_turn));
  ASSERT_EQ(turn.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(calls_in_turn, 0);
  EXPECT_EQ(next().text, R"({"id":"e","ok":true,"result":{"exitCode":0},"t":"res"})");
  EXPECT_EQ(fake.exec_calls.load(), 1);
}

TEST_F(RequestTaskTest, DurationCoversTheOperation) {
  ASSERT_TRUE(dispatch("slow", OpKind::exec, R"({"sleepMs":40})").accepted);
  const OutboundItem item = next();
  EXPECT_EQ(item.text, R"({"id":"slow","ok":true,"result":{},"t":"res"})");
  const auto lines = diagnostics.wait_for(1);
  expect_line(lines.at(0), "device req slow exec ok, " + std::to_string(item.text.size()) + " bytes");
  EXPECT_GE(duration_of(lines.at(0)), 40);
}

TEST_F(RequestTaskTest, AtMostEightInFlightAndCancelStopsExec) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(dispatch("h" + std::to_string(i), OpKind::exec, R"({"hold":true})").accepted);
  const DispatchResult ninth = dispatch("ninth", OpKind::read, R"({"text":1})");
  EXPECT_FALSE(ninth.accepted);
  EXPECT_EQ(ninth.busy_response, refusal("ninth", "error", "busy"));
  // An id already in flight is busy too, even with a free slot.
  registry.remove("h7");  // its signal fires: h7 ends as cancelled
  const DispatchResult again = dispatch("h0", OpKind::exec, R"({"hold":true})");
  EXPECT_FALSE(again.accepted);
  EXPECT_EQ(again.busy_response, refusal("h0", "error", "busy"));
  EXPECT_EQ(registry.size(), 7u);

  EXPECT_EQ(next().text, refusal("h7", "error", "cancelled"));
  EXPECT_TRUE(cancel_request(registry, "h3"));
  EXPECT_FALSE(cancel_request(registry, "h3"));
  EXPECT_EQ(next().text, refusal("h3", "error", "cancelled"));
  const auto lines = diagnostics.wait_for(2);
  ASSERT_EQ(lines.size(), 2u);  // "busy" writes no line
  expect_line(lines[0], "device req h7 exec failed: error");
  expect_line(lines[1], "device req h3 exec failed: error");

  // A pause fires every signal and empties the registry; each request still answers.
  registry.cancel_all();
  EXPECT_EQ(registry.size(), 0u);
  std::set<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.insert(next().id);
  EXPECT_EQ(ids, (std::set<std::string>{"h0", "h1", "h2", "h4", "h5", "h6"}));
}

TEST_F(RequestTaskTest, DroppedRegistryCancelsAndClosedQueueDiscards) {
  {
    InFlightRegistry connection;
    ASSERT_TRUE(
        dispatch_request(connection, queue.sender(), context, "gone", OpKind::exec, parse(R"({"hold":true})"), runtime)
            .accepted);
    queue.close();
  }
  // The task still ends and logs; its response has nowhere to go.
  const auto lines = diagnostics.wait_for(1);
  expect_line(lines.at(0), "device req gone exec failed: error");
  EXPECT_FALSE(queue.try_pop());
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(RequestTaskTest, ReadFinishingAfterCancelStillAnswers) {
  ASSERT_TRUE(dispatch("slow-read", OpKind::read, R"({"gate":true})").accepted);
  EXPECT_TRUE(cancel_request(registry, "slow-read"));
  open_gate();
  EXPECT_EQ(next().text, R"({"id":"slow-read","ok":true,"result":{"text":""},"t":"res"})");
}

}  // namespace
}  // namespace tovek::device::protocol
