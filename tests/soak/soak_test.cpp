// The soak: the real agent (device state, link, dispatch, operations, exec helper) in a process of its
// own against the tests' TLS gateway, many mixed requests across many gateway-side drops, a few
// pause/resume and forget/pair cycles. Every request must be answered exactly once and as expected; the
// agent's memory, descriptors, threads and child processes are sampled after every batch and must stay
// flat. SOAK_REQUESTS, SOAK_RECONNECTS, SOAK_PAUSES and SOAK_FORGETS size it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "device/client/test_gateway.h"
#include "soak/agent_process.h"
#include "soak/answer_ledger.h"
#include "soak/process_sample.h"
#include "soak/soak_requests.h"

namespace tovek::soak {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;
using device::client::testing::AfterClose;
using device::client::testing::GatewayConn;
using device::client::testing::ServerFrame;
using device::client::testing::TestGateway;

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

// Requests the gateway keeps unanswered at once: below the device's eight, so none is refused as busy.
constexpr std::size_t kWindow = 6;

// The gateway's side of one connection, driven by the words the test sends it.
class Conversation {
 public:
  Conversation(GatewayConn& conn, TestGateway& gateway, AnswerLedger& ledger, RequestMix& mix)
      : conn_(conn), gateway_(gateway), ledger_(ledger), mix_(mix) {}

  void run() {
    const auto hello = json::parse_strict(conn_.accept_device());
    const json::string* id = hello && hello->is_object() ? json::find_string(hello->as_object(), "deviceId") : nullptr;
    if (id == nullptr) return note("problem: no hello on connection " + std::to_string(conn_.index));
    device_id_ = std::string(*id);
    note("connected " + device_id_);
    for (;;) {
      const auto command = gateway_.commands().pop(600s);
      if (!command) return note("problem: no word from the test");
      std::istringstream words(*command);
      std::string verb;
      std::size_t count = 0;
      words >> verb >> count;
      if (verb == "batch") {
        if (!requests(count)) return;
        note("done");
      } else if (verb == "long") {
        // Two commands that run until cancelled, then one that ends: once it is answered, both are
        // registered (the device takes frames in order).
        send(mix_.long_exec(device_id_));
        send(mix_.long_exec(device_id_));
        send(mix_.quick_exec(device_id_));
        if (!pump([&] { return ledger_.outstanding() == 2; })) return;
        note("done");
      } else if (verb == "paused") {
        // The pause notice arrives and cancels both; requests meanwhile are refused.
        if (!pump([&] { return ledger_.outstanding() == 0 && saw_state(true); })) return;
        for (std::size_t i = 0; i < count; ++i) send(mix_.to_paused(device_id_));
        if (!pump([&] { return ledger_.outstanding() == 0; })) return;
        note("done");
      } else if (verb == "resumed") {
        if (!pump([&] { return saw_state(false); })) return;
        note("done");
      } else if (verb == "drop") {
        return drop(count);
      } else if (verb == "closing") {
        // The device ends this connection itself (forget, quit).
        closing_ = true;
        (void)pump([] { return false; });
        return note("closed");
      } else {
        return note("problem: unknown word " + *command);
      }
    }
  }

 private:
  void note(const std::string& text) { gateway_.notes().push(text); }

  void send(Outgoing out) {
    ledger_.expect(out.id, out.expect);
    if (out.accepted) accepted_[out.id] = out.frames.front();
    for (const auto& frame : out.frames) conn_.send_text(frame);
  }

  bool requests(std::size_t count) {
    std::size_t sent = 0;
    while (sent < count || ledger_.outstanding() > 0) {
      while (sent < count && ledger_.outstanding() < kWindow) {
        send(mix_.next(device_id_));
        ++sent;
      }
      if (!read_one()) return false;
    }
    return true;
  }

  // Reads until `done` holds; false after a problem (already noted).
  template <typename Done>
  bool pump(Done done) {
    while (!done()) {
      if (!read_one()) return false;
    }
    return true;
  }

  bool read_one() {
    const ServerFrame frame = conn_.read();
    if (frame.kind == ServerFrame::Kind::closed) {
      if (!closing_)
        note("problem: the connection ended with " + std::to_string(ledger_.outstanding()) + " unanswered");
      return false;
    }
    if (frame.kind != ServerFrame::Kind::text) return true;
    const auto message = json::parse_strict(frame.text);
    const json::string* t = message && message->is_object() ? json::find_string(message->as_object(), "t") : nullptr;
    if (t != nullptr && *t == "res") {
      std::string problem;
      if (!ledger_.answer(message->as_object(), problem)) {
        note("problem: " + problem);
        return false;
      }
      const std::string id(*json::find_string(message->as_object(), "id"));
      if (const auto it = accepted_.find(id); it != accepted_.end()) {
        mix_.answered(it->second);
        accepted_.erase(it);
      }
      return true;
    }
    if (t != nullptr && *t == "state") {
      const json::value* paused = json::find(message->as_object(), "paused");
      if (paused != nullptr && paused->is_bool()) states_.push_back(paused->as_bool());
      return true;
    }
    note("problem: unexpected message " + frame.text);
    return false;
  }

  bool saw_state(bool paused) {
    const auto it = std::find(states_.begin(), states_.end(), paused);
    if (it == states_.end()) return false;
    states_.erase(states_.begin(), it + 1);
    return true;
  }

  // The ways real gateways and load balancers leave a connection.
  void drop(std::size_t style) {
    switch (style % 6) {
      case 0: return conn_.drop();
      case 1: return conn_.close(1000, AfterClose::answer_awaited);
      case 2: return conn_.close(1001, AfterClose::cut_after_answer);
      case 3: return conn_.close(1011, AfterClose::reset_after_answer);
      case 4: return conn_.close(1012, AfterClose::cut_before_answer);
      default: return conn_.reset_on_return();
    }
  }

  GatewayConn& conn_;
  TestGateway& gateway_;
  AnswerLedger& ledger_;
  RequestMix& mix_;
  std::string device_id_;
  std::map<std::string, std::string> accepted_;
  std::deque<bool> states_;
  bool closing_ = false;
};

struct Sampled {
  std::size_t answered = 0;
  ProcessSample sample;
};

std::string tenth(const std::vector<Sampled>& samples, bool first) {
  std::vector<ProcessSample> picked;
  const std::size_t n = std::max<std::size_t>(1, samples.size() / 10);
  for (std::size_t i = 0; i < n; ++i) picked.push_back(samples[first ? i : samples.size() - n + i].sample);
  return describe(picked);
}

long max_rss(const std::vector<Sampled>& samples, bool first) {
  const std::size_t n = std::max<std::size_t>(1, samples.size() / 10);
  long most = 0;
  for (std::size_t i = 0; i < n; ++i) most = std::max(most, samples[first ? i : samples.size() - n + i].sample.rss_kib);
  return most;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("TOVEK_SESSION_ROOT");
    root_ = (session != nullptr ? std::filesystem::path(session) : std::filesystem::temp_directory_path()) /
            ("soak-" + core::random_hex(6));
    std::filesystem::create_directories(root_ / "home");
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "agent's standard error (last lines):\n" << tail(root_ / "agent.log", 40);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string tail(const std::filesystem::path& file, std::size_t lines) {
    std::ifstream in(file);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
      last.push_back(line);
      if (last.size() > lines) last.pop_front();
    }
    std::string out;
    for (const auto& line : last) out += "  " + line + "\n";
    return out;
  }

  std::filesystem::path root_;
};

TEST_F(Soak, EveryRequestIsAnsweredOnceAndTheAgentStaysFlat) {
  const int requests = setting("SOAK_REQUESTS", 10000);
  const int reconnects = setting("SOAK_RECONNECTS", 100);
  const int pauses = setting("SOAK_PAUSES", 3);
  const int forgets = setting("SOAK_FORGETS", 3);
  const int connections = reconnects + forgets + 1;
  const auto began = std::chrono::steady_clock::now();

  AnswerLedger ledger;
  RequestMix mix(20261231, root_ / "home", (root_ / "data" / "device.json").string());
  ASSERT_TRUE(mix.prepare_files());
  // Set once the gateway exists; its connections come only after the pairing below, but through the
  // agent's process, which no thread of this one sees.
  std::atomic<TestGateway*> gateway_ptr{nullptr};
  TestGateway gateway([&](GatewayConn& conn) { Conversation(conn, *gateway_ptr.load(), ledger, mix).run(); });
  gateway_ptr.store(&gateway);

  AgentProcess agent(root_, root_ / "agent.log");
  ASSERT_TRUE(agent.started());
  // The next note of the gateway, which must be `expected` (or start with it).
  const auto patience = std::chrono::seconds(setting("SOAK_PATIENCE", 300));
  auto heard = [&](const std::string& expected) {
    const auto note = gateway.notes().pop(patience);
    const std::string text = note.value_or("nothing");
    EXPECT_TRUE(text.starts_with(expected))
        << "expected \"" << expected << "\", heard \"" << text << "\"; waiting for answers to: " << ledger.waiting();
    return text.starts_with(expected);
  };
  auto told = [&](const std::string& line, const std::string& expected) {
    const std::string answer = agent.command(line).value_or("the agent is gone");
    EXPECT_EQ(answer, expected) << line;
    return answer == expected;
  };

  int device_number = 1;
  auto pair = [&] {
    const std::string id = "soak-desk-" + std::to_string(device_number++);
    return told("pair " + id + " tok-" + id + " " + gateway.url(), R"(resolved {"ok":true})");
  };
  ASSERT_TRUE(pair());

  std::vector<Sampled> samples;
  std::optional<ProcessSample> baseline;
  auto sample = [&] {
    const auto s = sample_process(agent.pid());
    if (s) samples.push_back({ledger.answered(), *s});
    return s;
  };

  int sent = 0, drops = 0, paused_cycles = 0, forgotten = 0;
  for (int c = 0; c < connections; ++c) {
    ASSERT_TRUE(heard("connected soak-desk-" + std::to_string(device_number - 1))) << "connection " << c;
    // Pause cycles and forget cycles spread evenly over the run.
    if (pauses > 0 && c % std::max(1, connections / pauses) == connections / pauses / 2) {
      gateway.commands().push("long");
      ASSERT_TRUE(heard("done"));
      ASSERT_TRUE(told("pause", "resolved null"));
      gateway.commands().push("paused 5");
      ASSERT_TRUE(heard("done"));
      ASSERT_TRUE(told("resume", "resolved null"));
      gateway.commands().push("resumed");
      ASSERT_TRUE(heard("done"));
      ++paused_cycles;
    }
    const int batch = requests * (c + 1) / connections - sent;
    gateway.commands().push("batch " + std::to_string(batch));
    ASSERT_TRUE(heard("done")) << "connection " << c;
    sent += batch;
    const auto s = sample();
    ASSERT_TRUE(s);
    if (!baseline) baseline = s;
    if (c == connections - 1) break;
    if (forgets > 0 && c % std::max(1, connections / forgets) == connections / forgets - 1) {
      gateway.commands().push("closing");
      ASSERT_TRUE(told("forget", "resolved null"));
      ASSERT_TRUE(heard("closed"));
      ASSERT_TRUE(pair());
      ++forgotten;
    } else {
      gateway.commands().push("drop " + std::to_string(drops++));
    }
  }
  EXPECT_EQ(ledger.outstanding(), 0u);

  // Descriptors, threads and child processes come back to what the agent held after its first batch.
  // Their end (a reaped process, a closed pipe) may trail the last answer by a moment.
  std::optional<ProcessSample> level;
  for (int i = 0; i < 300; ++i) {
    level = sample_process(agent.pid());
    if (!level ||
        (level->fds <= baseline->fds && level->threads <= baseline->threads && level->children <= baseline->children)) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(level);

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  std::cout << "soak: " << ledger.answered() << " answers to " << sent << " requests (and the cycles' own) over "
            << connections << " connections (" << drops << " gateway drops, " << paused_cycles << " pause/resume, "
            << forgotten << " forget/pair) in " << seconds.count() << " s\n"
            << "soak: answers by kind: " << ledger.tally() << "\n"
            << "soak: first tenth: " << tenth(samples, true) << "\n"
            << "soak: last tenth:  " << tenth(samples, false) << "\n"
            << "soak: after the first batch: " << describe({*baseline}) << "\n"
            << "soak: at the end:            " << describe({*level}) << std::endl;

  EXPECT_LE(level->fds, baseline->fds) << "open at the end: " << open_descriptors(agent.pid());
  EXPECT_LE(level->threads, baseline->threads);
  EXPECT_LE(level->children, baseline->children);
  // Generous: only steady growth (a leak per request or per connection) goes beyond this.
  const long first = max_rss(samples, true), last = max_rss(samples, false);
  EXPECT_LE(last, first + std::max(first / 2, 32L * 1024))
      << "resident memory grew from " << first << " KiB to " << last << " KiB";

  gateway.commands().push("closing");
  EXPECT_EQ(agent.quit(), 0);
  EXPECT_TRUE(heard("closed"));
}

}  // namespace
}  // namespace tovek::soak

int main(int argc, char** argv) {
  if (const auto agent = tovek::soak::agent_main(argc, argv)) return *agent;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
