// Signed requests through the gate into the real operations: a file written and read back on the
// blocking pool, and a running shell command stopped by the gateway's "cancel".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/json.h"
#include "device/activity/activity_record.h"
#include "device/activity/running_requests.h"
#include "device/ops/ops_context.h"
#include "device/protocol/gateway_message.h"
#include "protocol_test_support.h"
#include "support/temp_folder.h"

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Kind = MessageVerdict::Kind;
using activity::EndCause;
using activity::RunningRequests;

// An activity record writing into `folder`, the one requests are recorded in until it goes out of scope.
class InstalledRecord {
 public:
  explicit InstalledRecord(const fs::path& folder) {
    activity::ActivityRecordOptions options;
    options.folder = folder;
    record_ = std::make_shared<activity::ActivityRecord>(std::move(options));
    activity::install_record(record_);
  }
  InstalledRecord(const InstalledRecord&) = delete;
  InstalledRecord& operator=(const InstalledRecord&) = delete;
  ~InstalledRecord() { activity::install_record(nullptr); }
  activity::ActivityRecord* operator->() const { return record_.get(); }

 private:
  std::shared_ptr<activity::ActivityRecord> record_;
};

class StandardOperationsTest : public ::testing::Test {
 protected:
  StandardOperationsTest() : guard(io.get_executor()), queue(io.get_executor()) {
    home = home_folder.path();
    ops::OpsContextOptions options;
    options.timings.collect_bound = 300ms;
    state.ops = ops::OpsContext::create(
        ops::PathForm::posix, home.string(), {}, [](std::string_view) { return std::optional<std::string>(); },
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

  test_support::TempFolder home_folder{"tovek-protocol"};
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
  EXPECT_EQ(read.text,
            "{\"id\":\"r\",\"ok\":true,\"result\":{\"bytes\":6,\"content\":\"h\xC3\xA9llo\"},\"t\":\"res\"}");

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

// The activity record gets one line per answered request: what was asked and what came of it, never the
// content of a file or the output of a command.
TEST_F(StandardOperationsTest, EachAnsweredRequestLeavesOneActivityLine) {
  const InstalledRecord record(home / ".local" / "state" / "app");

  const std::string write_args = R"({"content":"secret-content-xyz","path":"~/notes.txt"})";
  handle(request("w1", "write", write_args));
  EXPECT_EQ(next().id, "w1");
  handle(request("r1", "read", R"({"path":"notes.txt"})"));
  EXPECT_EQ(next().id, "r1");
  handle(request("e1", "exec", R"({"command":"echo output-xyz; echo err >&2; exit 3","cwd":"~"})"));
  EXPECT_EQ(next().id, "e1");
  handle(request("r2", "read", R"({"path":"~/.ssh/id_ed25519"})"));
  EXPECT_EQ(next().id, "r2");
  // Through links: the resolved path is the one the operation used.
  fs::create_symlink(home / "notes.txt", home / "alias.txt");
  fs::create_directories(home / "real-folder");
  fs::create_directory_symlink(home / "real-folder", home / "linked");
  handle(request("r3", "read", R"({"path":"alias.txt"})"));
  EXPECT_EQ(next().id, "r3");
  handle(request("w2", "write", R"({"content":"x","path":"linked/new.txt"})"));
  EXPECT_EQ(next().id, "w2");
  // Refused after the signature held (what was asked is kept), and before it (only id, op and code).
  EXPECT_EQ(handle(request("w1", "write", write_args)).text, refusal("w1", "replay", "replay"));
  Members forged = signed_members({.id = "f1", .op = "exec", .args = R"({"command":"forged-xyz"})"}, other_signer());
  EXPECT_EQ(handle(forged.text()).text, refusal("f1", "bad_sig", "bad_sig"));

  ASSERT_TRUE(record->wait_for_lines(8));
  std::ifstream in(record->file());
  std::map<std::string, std::string> by_id;  // "id/outcome" -> line
  std::string text;
  std::string all;
  while (std::getline(in, text)) {
    all += text + "\n";
    const auto line = boost::json::parse(text).as_object();
    EXPECT_TRUE(line.at("time").as_string().ends_with("Z")) << text;
    const std::string key = std::string(line.at("id").as_string()) + "/" + std::string(line.at("outcome").as_string());
    boost::json::object rest;  // without the readings that change from run to run
    for (const auto& member : line) {
      if (member.key() != "time" && member.key() != "durationMs") rest[member.key()] = member.value();
    }
    by_id[key] = boost::json::serialize(rest);
  }
  const std::string h = home.string();
  const std::map<std::string, std::string> expected = {
      {"w1/ok", R"({"id":"w1","op":"write","path":"~/notes.txt","resolvedPath":")" + h +
                    R"(/notes.txt","bytes":18,"outcome":"ok","responseBytes":53})"},
      {"r1/ok", R"({"id":"r1","op":"read","path":"notes.txt","resolvedPath":")" + h +
                    R"(/notes.txt","outcome":"ok","bytes":18,"responseBytes":84})"},
      {"e1/ok", R"({"id":"e1","op":"exec","command":"echo output-xyz; echo err >&2; exit 3","cwd":")" + h +
                    R"(","outcome":"ok","exitCode":3,"stdoutBytes":11,"stderrBytes":4,"responseBytes":)"},
      {"r2/failed", R"({"id":"r2","op":"read","path":"~/.ssh/id_ed25519","resolvedPath":")" + h +
                        R"(/.ssh/id_ed25519","outcome":"failed","code":"denied_path","message":"denied_path",)"
                        R"("responseBytes":77})"},
      {"r3/ok", R"({"id":"r3","op":"read","path":"alias.txt","resolvedPath":")" + h +
                    R"(/notes.txt","outcome":"ok","bytes":18,"responseBytes":84})"},
      {"w2/ok", R"({"id":"w2","op":"write","path":"linked/new.txt","resolvedPath":")" + h +
                    R"(/real-folder/new.txt","bytes":1,"outcome":"ok","responseBytes":52})"},
      {"w1/refused", R"({"id":"w1","op":"write","path":"~/notes.txt","resolvedPath":")" + h +
                         R"(/notes.txt","bytes":18,"outcome":"refused","code":"replay","message":"replay"})"},
      {"f1/refused", R"({"id":"f1","op":"exec","outcome":"refused","code":"bad_sig"})"},
  };
  ASSERT_EQ(by_id.size(), expected.size()) << all;
  for (const auto& [key, line] : expected) {
    ASSERT_TRUE(by_id.count(key)) << key << "\n" << all;
    if (key == "e1/ok") {
      EXPECT_TRUE(by_id[key].starts_with(line)) << by_id[key];  // the response length holds a duration
    } else {
      EXPECT_EQ(by_id[key], line);
    }
  }
  for (const char* content : {"secret-content-xyz", "output-xyz\n", "forged-xyz"}) {
    EXPECT_EQ(all.find(content), std::string::npos) << content << " is in the record:\n" << all;
  }
  struct stat st {};
  ASSERT_EQ(stat(record->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command cut short by quit, pause, revoke or forget: its process is gone once the end returns, and
// the record has its line, saying what ended it.
TEST_F(StandardOperationsTest, EndedRunsAreGoneAndRecordedWithWhatEndedThem) {
  const InstalledRecord record(home / ".local" / "state" / "app");

  const EndCause causes[] = {EndCause::quit, EndCause::pause, EndCause::revoke, EndCause::forget};
  for (EndCause cause : causes) {
    const std::string id = "e-" + std::string(end_cause_text(cause));
    const fs::path fifo = home / id;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string command = "echo $$ > " + fifo.string() + "; exec sleep 30";
    EXPECT_EQ(handle(request(id, "exec", "{\"command\":" + json_text(command) + "}")).kind, Kind::ignore);
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "the command did not start";
    char pid_text[32] = {};
    ASSERT_GT(read(reader, pid_text, sizeof pid_text - 1), 0);
    close(reader);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pid_text), 0));
    ASSERT_GE(pidfd, 0);

    if (cause == EndCause::revoke) {
      EXPECT_EQ(handle(R"({"t":"revoke"})").kind, Kind::revoked);
      EXPECT_TRUE(RunningRequests::instance().end_all(EndCause::quit, 60s));  // waits; the cause stays
    } else {
      EXPECT_TRUE(RunningRequests::instance().end_all(cause, 60s));
    }
    pollfd gone{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&gone, 1, 0), 1) << "the command still runs after " << end_cause_text(cause);
    close(pidfd);
    EXPECT_EQ(next().text, refusal(id, "error", "cancelled"));
  }

  ASSERT_TRUE(record->wait_for_lines(4));
  std::ifstream in(record->file());
  std::map<std::string, std::string> ended_by;
  for (std::string text; std::getline(in, text);) {
    const auto line = boost::json::parse(text).as_object();
    EXPECT_EQ(line.at("outcome"), "ended") << text;
    EXPECT_EQ(line.at("message"), "cancelled") << text;
    ended_by[std::string(line.at("id").as_string())] = std::string(line.at("endedBy").as_string());
  }
  EXPECT_EQ(ended_by, (std::map<std::string, std::string>{
                          {"e-quit", "quit"}, {"e-pause", "pause"}, {"e-revoke", "revoke"}, {"e-forget", "forget"}}));
}

// A record that cannot be written changes nothing about the answers.
TEST_F(StandardOperationsTest, AFailingRecordDoesNotFailTheRequest) {
  const fs::path blocked = home / "state-is-a-file";
  { std::ofstream(blocked) << "in the way"; }
  const InstalledRecord record(blocked / "app");

  handle(request("e1", "exec", R"({"command":"echo fine"})"));
  const OutboundItem answer = next();
  EXPECT_TRUE(answer.text.starts_with(R"({"id":"e1","ok":true,"result":{"durationMs":)")) << answer.text;
  EXPECT_NE(answer.text.find(R"("exitCode":0,"stderr":"","stdout":"fine\n")"), std::string::npos) << answer.text;
  ASSERT_TRUE(record->wait_for_lines(1));
  EXPECT_FALSE(fs::exists(record->file()));
}

}  // namespace
}  // namespace tovek::device::protocol
