// Gateway messages into the request checks. Two kinds of input, chosen by the first byte:
//  - raw message text against a signer key whose private half nobody has: nothing may get past the
//    signature check, so every answer must be a "bad_sig" refusal;
//  - request fields that the harness signs with a key the device trusts: the signed text and the
//    device's check must agree, so no such request may be refused as "bad_sig", whichever layout of
//    the same "args" the message carries (as given, in its own key order, canonical, spread out);
//    the same request with one signed field changed afterwards (id, op, exp or args) is never run.
//    The digest in the signed text is that of the canonical form, whatever layout it is read from.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "device/device_state.h"
#include "device/ops/ops_context.h"
#include "device/protocol/gateway_message.h"
#include "device/protocol/signing_text.h"
#include "fuzz_check.h"

namespace {

namespace json = tovek::core::json;
namespace protocol = tovek::device::protocol;
namespace ops = tovek::device::ops;
using tovek::device::DeviceState;
using tovek::fuzz::check;

constexpr std::uint64_t kNow = 1700000000000;
constexpr std::string_view kDeviceId = "desk-01";

struct Harness {
  Harness() : signer(*tovek::core::Ed25519PrivateKey::from_seed(tovek::core::Bytes(32, 7))), queue(io.get_executor()) {
    tovek::core::set_diagnostics_sink([](std::string_view) {});
    // A key pair whose private half is dropped at once: signatures for it cannot be made.
    auto unknown = tovek::core::Ed25519PrivateKey::generate();
    locked.request_signer_keys.keys.push_back(*tovek::core::Ed25519PublicKey::from_bytes(unknown->public_key()));
    trusting.request_signer_keys.keys.push_back(*tovek::core::Ed25519PublicKey::from_bytes(signer.public_key()));
    const auto context = ops::OpsContext::create(
        ops::PathForm::posix, "/home/me", {}, [](std::string_view) { return std::optional<std::string>(); },
        [](const std::string&) { return std::optional<std::string>(); });
    locked.ops = context;
    trusting.ops = context;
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
                   ops::CancelSignal&) -> boost::asio::awaitable<ops::OpOutcome> { co_return json::value(); },
    });
  }

  struct Outcome {
    protocol::MessageVerdict verdict;
    bool dispatched = false;  // a request task was started
  };

  Outcome handle(DeviceState& state, std::string_view text) {
    Outcome outcome{protocol::handle_gateway_message(state, kDeviceId, text, registry, queue.sender(), runtime)};
    outcome.dispatched = registry.size() > 0;
    // Let the started task finish; poll() after a run out of work needs the restart.
    io.restart();
    io.poll();
    while (queue.try_pop()) {
    }
    registry = protocol::InFlightRegistry();
    io.restart();
    io.poll();
    return outcome;
  }

  tovek::core::Ed25519PrivateKey signer;
  boost::asio::io_context io;
  DeviceState locked;
  DeviceState trusting;
  protocol::InFlightRegistry registry;
  protocol::OutboundQueue queue;
  protocol::RequestRuntime runtime;
};

bool is_bad_sig(const protocol::MessageVerdict& verdict) {
  return verdict.kind == protocol::MessageVerdict::Kind::reply &&
         verdict.text.find("\"code\":\"bad_sig\"") != std::string::npos;
}

void raw_message(Harness& h, std::string_view text) {
  const auto outcome = h.handle(h.locked, text);
  const bool replied = outcome.verdict.kind == protocol::MessageVerdict::Kind::reply;
  // Nothing gets past the signature check.
  check(!outcome.dispatched && (!replied || is_bad_sig(outcome.verdict)));
}

// The args as the gateway might lay them out: every layout reads back to the same value.
std::string args_layout(const std::string& given, const json::value& args, int layout) {
  switch (layout) {
    case 0: return given;
    case 1: return boost::json::serialize(args);
    case 2: return json::canonical_json(args);
    default: {
      // White space after every structural character outside strings.
      std::string spread;
      bool in_string = false;
      bool escaped = false;
      for (char c : boost::json::serialize(args)) {
        spread.push_back(c);
        if (in_string) {
          in_string = escaped || c != '"';
          escaped = !escaped && c == '\\';
        } else if (c == '"') {
          in_string = true;
        } else if (c == ',' || c == ':' || c == '[' || c == '{') {
          spread += " \n\t";
        }
      }
      return " " + spread + "\r\n";
    }
  }
}

std::string message_text(std::string_view id, std::string_view op, const std::string& args_text, std::uint64_t exp,
                         std::uint64_t iat, const std::string& sig) {
  return "{\"t\":\"req\",\"id\":" + json::quote(id) + ",\"op\":" + json::quote(op) + ",\"args\":" + args_text +
         ",\"exp\":" + std::to_string(exp) + ",\"iat\":" + std::to_string(iat) +
         ",\"deviceId\":\"desk-01\",\"sig\":\"" + sig + "\"}";
}

void signed_fields(Harness& h, FuzzedDataProvider& data) {
  const std::string id = data.ConsumeRandomLengthString(160);
  static const char* kOps[] = {"exec", "read", "write", "", "rm"};
  const std::string op =
      data.ConsumeBool() ? kOps[data.ConsumeIntegralInRange<int>(0, 4)] : data.ConsumeRandomLengthString(16);
  const auto exp = kNow + data.ConsumeIntegralInRange<std::uint64_t>(0, 400000) - 200000;
  const auto iat = exp - data.ConsumeIntegralInRange<std::uint64_t>(0, 200000);
  const int layout = data.ConsumeIntegralInRange<int>(0, 3);
  const int tamper = data.ConsumeIntegralInRange<int>(0, 4);
  const std::string args_text = data.ConsumeRemainingBytesAsString();
  auto args = json::parse_strict(args_text);
  const json::value args_value = args ? *args : json::value();
  const std::string sent_args = args ? args_layout(args_text, args_value, layout) : std::string("null");

  if (args) {
    const auto reread = json::parse_strict(sent_args);
    check(reread && protocol::args_digest_hex(*reread) == protocol::args_digest_hex(args_value));
  }
  const std::string text = protocol::request_signing_text(kDeviceId, id, op, exp, args_value);
  const std::string sig = tovek::core::base64url_encode(h.signer.sign(tovek::core::as_bytes(text)));
  // Signer and verifier agree.
  check(!is_bad_sig(h.handle(h.trusting, message_text(id, op, sent_args, exp, iat, sig)).verdict));

  // One signed field changed after signing: the signature no longer covers the request.
  std::string other_id = id;
  std::string other_op = op;
  std::uint64_t other_exp = exp;
  std::string other_args = sent_args;
  switch (tamper) {
    case 0: other_id += "x"; break;
    case 1: other_op = op == "read" ? "write" : "read"; break;
    case 2: other_exp = exp + 1; break;
    case 3: other_args = "[" + sent_args + "]"; break;
    default: other_args = "{\"more\":" + sent_args + "}"; break;
  }
  // No request runs under a signature made for another one.
  check(!h.handle(h.trusting, message_text(other_id, other_op, other_args, other_exp, iat, sig)).dispatched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  if (bytes[0] & 1) {
    raw_message(harness, std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1));
  } else {
    FuzzedDataProvider data(bytes + 1, size - 1);
    signed_fields(harness, data);
  }
  return 0;
}
