// Verified requests per second through the whole gate (parse, checks, signature, replay, dispatch, a
// trivial operation, response and hand-back) against bare Ed25519 verifications in the same run.
// BM_RequestVsVerifyRatio reports the ratio directly: requests/s divided by verifications/s, where 1.0
// would mean the signature check is all that costs; the goal is at least 0.8. What it measures is the
// gate alone, in-process, on one thread, with stub operations; what a gateway sees of the whole agent
// is bench/agent (agent_bench).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "device/device_state.h"
#include "device/ops/ops_context.h"
#include "device/protocol/gateway_message.h"
#include "device/protocol/signing_text.h"

namespace {

namespace json = tovek::core::json;
namespace protocol = tovek::device::protocol;
namespace ops = tovek::device::ops;
using tovek::core::as_bytes;

constexpr std::uint64_t kNow = 1700000000000;
constexpr std::string_view kDeviceId = "desk-01";
// More distinct ids than the replay cache holds, so that cycling through them never hits a replay.
constexpr std::size_t kDistinctRequests = 2048;

struct Gate {
  Gate() : signer(*tovek::core::Ed25519PrivateKey::generate()), queue(io.get_executor()) {
    tovek::core::set_diagnostics_sink([](std::string_view) {});
    state.request_signer_keys.keys.push_back(*tovek::core::Ed25519PublicKey::from_bytes(signer.public_key()));
    const auto context = ops::OpsContext::create(
        ops::PathForm::posix, "/home/me", {}, [](std::string_view) { return std::optional<std::string>(); },
        [](const std::string&) { return std::optional<std::string>(); });
    state.ops = context;
    runtime.tasks = io.get_executor();
    runtime.blocking = io.get_executor();
    runtime.wall_clock = [] { return kNow; };
    runtime.operations = std::make_shared<const protocol::Operations>(protocol::Operations{
        .read = [](const ops::OpsContext&, const json::value&, ops::OpPaths&) -> ops::OpOutcome {
          return json::value();
        },
        .write = [](const ops::OpsContext&, const json::value&, ops::OpPaths&) -> ops::OpOutcome {
          return json::value();
        },
        .exec = [](const ops::OpsContext&, const json::value&,
                   ops::CancelSignal&) -> boost::asio::awaitable<ops::OpOutcome> {
          co_return json::value(json::object{{"exitCode", 0}});
        },
    });
    const std::string args = R"({"command":"echo hi","cwd":"/home/me","timeoutSec":5})";
    for (std::size_t i = 0; i < kDistinctRequests; ++i) {
      const std::string id = "req-" + std::to_string(i);
      const std::uint64_t exp = kNow + 60000;
      const std::string text = protocol::request_signing_text(kDeviceId, id, "exec", exp, *json::parse_strict(args));
      const auto sig = signer.sign(as_bytes(text));
      messages.push_back(R"({"t":"req","id":")" + id + R"(","op":"exec","args":)" + args +
                         ",\"exp\":" + std::to_string(exp) + ",\"iat\":" + std::to_string(kNow) +
                         R"(,"deviceId":"desk-01","sig":")" + tovek::core::base64url_encode(sig) + "\"}");
      signing_texts.push_back(text);
      signatures.push_back(sig);
    }
  }
  ~Gate() { tovek::core::set_diagnostics_sink({}); }

  // One request the way the exchange runs it: handle, let the task run, take the response, forget the id.
  bool run_one(std::size_t i) {
    const auto verdict = protocol::handle_gateway_message(state, kDeviceId, messages[i % kDistinctRequests], registry,
                                                          queue.sender(), runtime);
    if (verdict.kind != protocol::MessageVerdict::Kind::ignore) return false;
    io.restart();
    io.poll();
    auto item = queue.try_pop();
    if (!item || item->text.find("\"ok\":true") == std::string::npos) return false;
    registry.remove(item->id);
    return true;
  }

  bool verify_one(std::size_t i) const {
    return state.request_signer_keys.keys.front().verify(as_bytes(signing_texts[i % kDistinctRequests]),
                                                         signatures[i % kDistinctRequests]);
  }

  tovek::core::Ed25519PrivateKey signer;
  boost::asio::io_context io;
  tovek::device::DeviceState state;
  protocol::InFlightRegistry registry;
  protocol::OutboundQueue queue;
  protocol::RequestRuntime runtime;
  std::vector<std::string> messages;
  std::vector<std::string> signing_texts;
  std::vector<tovek::core::Ed25519Signature> signatures;
};

Gate& gate() {
  static Gate g;
  return g;
}

std::size_t next_index() {
  static std::size_t n = 0;
  return n++;
}

void BM_VerifiedRequest(benchmark::State& state) {
  Gate& g = gate();
  for (auto _ : state) {
    if (!g.run_one(next_index())) state.SkipWithError("request not answered");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_VerifiedRequest);

void BM_BareEd25519Verify(benchmark::State& state) {
  Gate& g = gate();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g.verify_one(i++));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BareEd25519Verify);

// Alternates batches of both so that frequency changes and noise hit them alike.
void BM_RequestVsVerifyRatio(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  constexpr int kBatch = 200;
  Gate& g = gate();
  clock::duration requests{};
  clock::duration verifies{};
  std::size_t v = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    for (int k = 0; k < kBatch; ++k) {
      if (!g.run_one(next_index())) state.SkipWithError("request not answered");
    }
    const auto t1 = clock::now();
    for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(g.verify_one(v++));
    const auto t2 = clock::now();
    requests += t1 - t0;
    verifies += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  const double request_rate = n / std::chrono::duration<double>(requests).count();
  const double verify_rate = n / std::chrono::duration<double>(verifies).count();
  state.counters["requests_per_s"] = request_rate;
  state.counters["verifies_per_s"] = verify_rate;
  state.counters["ratio"] = request_rate / verify_rate;
  state.SetLabel("in-process gate, one thread, stub operations");
}
BENCHMARK(BM_RequestVsVerifyRatio)->Unit(benchmark::kMillisecond);

}  // namespace
