// Signed requests through the gate into the real operations: a file written and read back on the
// blocking pool, and a running shell command stopped by the gateway's "cancel".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/json.h"
#include "device/ops/ops_context.h"
#include "device/protocol/gateway_message.h"
#include "protocol_test_support.h"

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Kind = MessageVerdict::Kind;

class StandardOperationsTest : public ::testing::Test {
 protected:
  StandardOperationsTest() : guard(io.get_executor()), queue(io.get_executor()) {
    std::string pattern = (fs::temp_directory_path() / "tovek-protocol-XXXXXX").string();
    home = fs::path(mkdtemp(pattern.data()));
    ops::OpsContextOptions options;
    options.timings.collect_bound = 300ms;
    state.ops = ops::OpsContext::create(ops::PathForm::posix, home.string(), {},
                                        [](std::string_view) { return std::optional<std::string>(); },
                                        ops::posix_final_path(), options);
    state.request_signer_keys.keys.push_back(*core::Ed25519PublicKey::from_bytes(test_signer().public_key()));
    runtime.tasks = io.get_executor();
    runtime.blocking = pool.get_executor();
    runtime.wall_clock = [] { return kNow; };
    runner = std::thread([this] { io.run(); });
  }
  ~StandardOperationsTest() override {
    // The registry belongs to the exchange's task: clear it there, as the end of a connection would.
    asio::post(io, asio::use_future([this] { registry.cancel_all(); })).wait();
    guard.reset();
    runner.join();
    pool.join();
    fs::remove_all(home);
  }

  // Hands the message over on the runtime, where the exchange would.
  MessageVerdict handle(const std::string& text) {
    return asio::post(io, asio::use_future([&] {
             return handle_gateway_message(state, kDeviceId, text, registry, queue.sender(), runtime);
           }))
        .get();
  }

  OutboundItem next() {
    auto item = asio::co_spawn(io, queue.pop(), asio::use_future);
    if (item.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no response arrived";
      queue.close();
      return {};
    }
    auto popped = item.get();
    return popped ? *popped : OutboundItem{};
  }

  // `canonical` is the args' canonical text when `args` is not already written that way.
  std::string request(const std::string& id, const std::string& op, const std::string& args,
                      std::optional<std::string> canonical = std::nullopt) {
    return signed_request({.id = id, .op = op, .args = args, .canonical_args = std::move(canonical)});
  }

  fs::path home;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  asio::thread_pool pool{2};
  DeviceState state;
  RequestRuntime runtime;  // the standard operations
  CapturedDiagnostics diagnostics;
  OutboundQueue queue;
  InFlightRegistry registry;
  std::thread runner;
};

TEST_F(StandardOperationsTest, WriteThenReadAFile) {
  const std::string path = json_text((home / "notes.txt").string());
  EXPECT_EQ(handle(request("w", "write", "{\"path\":" + path + ",\"content\":\"h\\u00e9llo\"}",
                           "{\"content\":\"h\xC3\xA9llo\",\"path\":" + path + "}"))
                .kind,
            Kind::ignore);
  const OutboundItem written = next();
  EXPECT_EQ(written.text, R"({"id":"w","ok":true,"result":{"bytes":6},"t":"res"})");

  EXPECT_EQ(handle(request("r", "read", "{\"path\":" + path + "}")).kind, Kind::ignore);
  const OutboundItem read = next();
  EXPECT_EQ(read.text, "{\"id\":\"r\",\"ok\":true,\"result\":{\"bytes\":6,\"content\":\"h\xC3\xA9llo\"},\"t\":\"res\"}");

  const auto lines = diagnostics.wait_for(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("device req w write ok, " + std::to_string(written.text.size()) + " bytes, "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("device req r read ok, " + std::to_string(read.text.size()) + " bytes, "))
      << lines[1];
}

TEST_F(StandardOperationsTest, CancelStopsARunningCommand) {
  // The command reports through a FIFO that it runs, so the cancel surely meets a live process.
  const fs::path fifo = home / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string command = "echo up > " + fifo.string() + "; exec sleep 3000";
  EXPECT_EQ(handle(request("e", "exec", "{\"command\":" + json_text(command) + "}")).kind, Kind::ignore);

  pollfd ready{reader, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 60000), 1) << "the command did not start";
  close(reader);
  EXPECT_EQ(handle(R"({"t":"cancel","id":"e"})").kind, Kind::ignore);

  EXPECT_EQ(next().text, refusal("e", "error", "cancelled"));
  const auto lines = diagnostics.wait_for(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("device req e exec failed: error, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms")) << lines[0];
}

}  // namespace
}  // namespace tovek::device::protocol
