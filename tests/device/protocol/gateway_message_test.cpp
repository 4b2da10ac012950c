#include "device/protocol/gateway_message.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "device/protocol/dispatch.h"
#include "protocol_test_support.h"

namespace tovek::device::protocol {
namespace {

using namespace testing;
using Kind = MessageVerdict::Kind;

core::Ed25519PublicKey public_of(const core::Ed25519PrivateKey& key) {
  return *core::Ed25519PublicKey::from_bytes(key.public_key());
}

// The runtime is never run here: accepted requests stay registered, which is what these checks need.
class GatewayMessageTest : public ::testing::Test {
 protected:
  GatewayMessageTest() : queue(io.get_executor()) {
    state.request_signer_keys.keys.push_back(public_of(test_signer()));
    runtime.tasks = io.get_executor();
    runtime.blocking = io.get_executor();
    runtime.wall_clock = [this] { return now; };
  }

  MessageVerdict handle(std::string_view text) {
    return handle_gateway_message(state, kDeviceId, text, registry, queue.sender(), runtime);
  }

  // A reply equal to the refusal, and exactly its one log line naming the code.
  void expect_refused(const MessageVerdict& verdict, std::string_view id, std::string_view code,
                      std::string_view message) {
    EXPECT_EQ(verdict.kind, Kind::reply);
    EXPECT_EQ(verdict.text, refusal(id, code, message));
    EXPECT_EQ(diagnostics.lines(),
              std::vector<std::string>{"device req " + std::string(id) + " refused: " + std::string(code)});
    diagnostics.clear();
  }

  void expect_accepted(const MessageVerdict& verdict, std::string_view id) {
    EXPECT_EQ(verdict.kind, Kind::ignore);
    EXPECT_TRUE(verdict.text.empty());
    EXPECT_TRUE(registry.contains(id)) << id;
    EXPECT_TRUE(diagnostics.lines().empty());
  }

  void expect_silent(const MessageVerdict& verdict) {
    EXPECT_EQ(verdict.kind, Kind::ignore);
    EXPECT_TRUE(verdict.text.empty());
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_TRUE(diagnostics.lines().empty());
  }

  boost::asio::io_context io;
  DeviceState state;
  InFlightRegistry registry;
  OutboundQueue queue;
  RequestRuntime runtime;
  std::uint64_t now = kNow;
  CapturedDiagnostics diagnostics;
};

TEST_F(GatewayMessageTest, MessagesWithoutAnAnswer) {
  const char* texts[] = {
      "not json",
      "[]",
      "\"req\"",
      "{}",
      R"({"t":5})",
      R"({"t":null,"id":"a"})",
      R"({"t":"hello"})",
      R"({"t":"res","id":"a"})",
      R"({"t":"REQ"})",
      R"({"t":"cancel"})",
      R"({"t":"cancel","id":"unknown"})",
      R"({"t":"cancel","id":7})",
      // A repeated member would make the signed fields ambiguous.
      R"({"t":"req","t":"revoke"})",
      R"({"t":"req"} trailing)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    expect_silent(handle(text));
  }
}

TEST_F(GatewayMessageTest, Revoke) {
  const MessageVerdict verdict = handle(R"({"t":"revoke","extra":1})");
  EXPECT_EQ(verdict.kind, Kind::revoked);
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(GatewayMessageTest, CancelFiresTheRegisteredSignalOnly) {
  auto first = ops::make_cancel_pair(io.get_executor());
  auto second = ops::make_cancel_pair(io.get_executor());
  ASSERT_TRUE(registry.insert("a", std::move(first.sender)));
  ASSERT_TRUE(registry.insert("b", std::move(second.sender)));

  EXPECT_EQ(handle(R"({"t":"cancel","id":"a"})").kind, Kind::ignore);
  EXPECT_TRUE(first.signal->is_fired());
  EXPECT_FALSE(second.signal->is_fired());
  EXPECT_FALSE(registry.contains("a"));
  EXPECT_TRUE(registry.contains("b"));
  EXPECT_EQ(handle(R"({"t":"cancel","id":"a"})").kind, Kind::ignore);
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(GatewayMessageTest, AcceptedRequestIsDispatchedWithoutReply) {
  expect_accepted(handle(signed_request({})), "req-1");
  expect_accepted(handle(signed_request({.id = "req-2", .op = "read", .args = R"({"path":"/tmp/a"})"})), "req-2");
  expect_accepted(handle(signed_request({.id = "req-3", .op = "write", .args = R"({"content":"","path":"a"})"})),
                  "req-3");
}

// Signed outside the program with openssl (RFC 8032 test key 1) over the text of the signing-text
// vector; the args are written out of order.
TEST_F(GatewayMessageTest, ExternallySignedRequest) {
  const std::string sig = "BXhmR4knnweBGrorpNJo2KGTCKzmAqY2tvNY5C9GZDMMaG7E2VQbq3X5bnIKH_dhoWOwT3-cQ-LAttkqNw7hCQ";
  now = 1700000000000;
  const std::string base = R"({"t":"req","id":"req-1","op":"exec","args":{"timeoutSec":5,"command":"echo hi"},)"
                           R"("iat":1699999990000,"deviceId":"desk-01","sig":")" +
                           sig + "\",";
  expect_refused(handle(base + R"("exp":1700000000001})"), "req-1", "bad_sig", "bad_sig");
  expect_accepted(handle(base + R"("exp":1700000000000})"), "req-1");
}

TEST_F(GatewayMessageTest, RequestIdRules) {
  const std::string id128(128, 'x');
  expect_accepted(handle(signed_request({.id = id128})), id128);
  expect_accepted(handle(signed_request({.id = "caf\xC3\xA9 \xE2\x82\xAC ~"})), "caf\xC3\xA9 \xE2\x82\xAC ~");
  registry = InFlightRegistry();

  const std::string dropped[] = {
      std::string(129, 'x'), "", "a\tb", "a\nb", std::string("a\x7F", 2), "a\xC2\x85", "a\xC2\x9F",
  };
  for (const std::string& id : dropped) {
    SCOPED_TRACE(id);
    expect_silent(handle(signed_request({.id = id})));
  }
  // Missing or not a text: dropped before any other field is looked at.
  expect_silent(handle(signed_members({}).erase("id").text()));
  expect_silent(handle(signed_members({}).set("id", "42").set("exp", "\"x\"").text()));
  // An id that is fine is answered even when everything else is wrong.
  expect_refused(handle(R"({"t":"req","id":"only-id"})"), "only-id", "bad_sig", "bad_sig");
}

// Each case edits a correctly signed request; `f` carries the case's own id.
struct RefusalCase {
  const char* name;
  std::function<std::string(RequestFields f)> message;
  const char* code;
  const char* detail;
};

std::function<std::string(RequestFields)> edited(std::function<void(Members&)> edit) {
  return [edit](RequestFields f) {
    Members m = signed_members(f);
    edit(m);
    return m.text();
  };
}

std::function<std::string(RequestFields)> fields(std::function<void(RequestFields&)> edit) {
  return [edit](RequestFields f) {
    edit(f);
    return signed_request(f);
  };
}

TEST_F(GatewayMessageTest, RefusalsInCheckOrder) {
  const std::string sig_of_63 = "\"" + core::base64url_encode(core::Bytes(63, 1)) + "\"";
  const std::string sig_of_65 = "\"" + core::base64url_encode(core::Bytes(65, 1)) + "\"";

  const RefusalCase cases[] = {
      {"exp missing", edited([](Members& m) { m.erase("exp"); }), "bad_sig", "bad_sig"},
      {"exp as float", edited([](Members& m) { m.set("exp", "1.7e12"); }), "bad_sig", "bad_sig"},
      {"exp with fraction", edited([](Members& m) { m.set("exp", "1700000060000.0"); }), "bad_sig", "bad_sig"},
      {"exp as text", edited([](Members& m) { m.set("exp", "\"1700000060000\""); }), "bad_sig", "bad_sig"},
      {"exp beyond 64 bits", edited([](Members& m) { m.set("exp", "18446744073709551616"); }), "bad_sig", "bad_sig"},
      {"iat negative", edited([](Members& m) { m.set("iat", "-1"); }), "bad_sig", "bad_sig"},
      {"iat minus zero", edited([](Members& m) { m.set("iat", "-0"); }), "bad_sig", "bad_sig"},
      {"iat missing", edited([](Members& m) { m.erase("iat"); }), "bad_sig", "bad_sig"},
      {"sig missing", edited([](Members& m) { m.erase("sig"); }), "bad_sig", "bad_sig"},
      {"sig not a text", edited([](Members& m) { m.set("sig", "null"); }), "bad_sig", "bad_sig"},
      {"field types before device", edited([](Members& m) { m.erase("exp").set("deviceId", "\"desk-02\""); }),
       "bad_sig", "bad_sig"},
      {"device missing", edited([](Members& m) { m.erase("deviceId"); }), "bad_sig", "device_mismatch"},
      {"device not a text", edited([](Members& m) { m.set("deviceId", "1"); }), "bad_sig", "device_mismatch"},
      {"device differs in case", edited([](Members& m) { m.set("deviceId", "\"DESK-01\""); }), "bad_sig",
       "device_mismatch"},
      {"signed for another device", fields([](RequestFields& f) { f.device_id = "desk-02"; }), "bad_sig",
       "device_mismatch"},
      {"device before signature", edited([](Members& m) { m.set("sig", "\"!!\"").set("deviceId", "\"x\""); }),
       "bad_sig", "device_mismatch"},
      {"sig not base64url", edited([](Members& m) { m.set("sig", "\"****\""); }), "bad_sig", "bad_sig"},
      {"sig padded", edited([](Members& m) { m.set("sig", m.list.back().second.substr(0, 87) + "==\""); }), "bad_sig",
       "bad_sig"},
      {"sig of 63 bytes", edited([&](Members& m) { m.set("sig", sig_of_63); }), "bad_sig", "bad_sig"},
      {"sig of 65 bytes", edited([&](Members& m) { m.set("sig", sig_of_65); }), "bad_sig", "bad_sig"},
      {"signed by an unknown key", [](RequestFields f) { return signed_request(f, other_signer()); }, "bad_sig",
       "bad_sig"},
      {"args changed", edited([](Members& m) { m.set("args", R"({"command":"echo HI"})"); }), "bad_sig", "bad_sig"},
      {"args removed", edited([](Members& m) { m.erase("args"); }), "bad_sig", "bad_sig"},
      {"op changed", edited([](Members& m) { m.set("op", "\"read\""); }), "bad_sig", "bad_sig"},
      {"exp changed", edited([](Members& m) { m.set("exp", std::to_string(kNow + 60001)); }), "bad_sig", "bad_sig"},
      {"signature before expiry",
       [](RequestFields f) {
         f.exp = kNow - 1;
         f.iat = kNow - 2;
         return signed_request(f, other_signer());
       },
       "bad_sig", "bad_sig"},
      {"expired by one ms", fields([](RequestFields& f) {
         f.exp = kNow - 1;
         f.iat = kNow - 1000;
       }),
       "expired", "expired"},
      {"lifetime 120001", fields([](RequestFields& f) { f.iat = f.exp - 120001; }), "expired", "lifetime_too_long"},
      {"expiry before lifetime", fields([](RequestFields& f) {
         f.exp = kNow - 1;
         f.iat = 0;
       }),
       "expired", "expired"},
      {"unknown op", fields([](RequestFields& f) { f.op = "rm"; }), "error", "unknown_op"},
      {"op missing", fields([](RequestFields& f) { f.op.reset(); }), "error", "unknown_op"},
      {"op in capitals", fields([](RequestFields& f) { f.op = "EXEC"; }), "error", "unknown_op"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFields f;
    f.id = "case-" + std::to_string(++n);
    expect_refused(handle(c.message(f)), f.id, c.code, c.detail);
  }
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(GatewayMessageTest, TimeAndLifetimeBounds) {
  // "exp" equal to the current millisecond is in time; "iat" is never compared with the clock.
  expect_accepted(handle(signed_request({.id = "at-exp", .exp = kNow, .iat = kNow - 1})), "at-exp");
  expect_accepted(handle(signed_request({.id = "life-120000", .exp = kNow + 120000, .iat = kNow})), "life-120000");
  expect_accepted(handle(signed_request({.id = "iat-future", .exp = kNow + 10, .iat = kNow + 999999})), "iat-future");
  // "iat" is not signed: only its distance to "exp" matters.
  expect_accepted(handle(signed_members({.id = "iat-edited"}).set("iat", std::to_string(kNow - 5)).text()),
                  "iat-edited");
}

TEST_F(GatewayMessageTest, ZeroClockAcceptsZeroExpiry) {
  now = 0;
  expect_accepted(handle(signed_request({.id = "z", .exp = 0, .iat = 0})), "z");
}

TEST_F(GatewayMessageTest, ArgsMissingEqualsNull) {
  // Signed over the digest of "null" in both cases.
  expect_accepted(handle(signed_request({.id = "no-args", .args = std::nullopt})), "no-args");
  expect_accepted(handle(signed_request({.id = "null-args", .args = "null"})), "null-args");
  expect_accepted(handle(signed_request({.id = "ws-args",
                                         .args = "{ \"command\" :\n\"\\u0065cho hi\" }",
                                         .canonical_args = R"({"command":"echo hi"})"})),
                  "ws-args");
}

TEST_F(GatewayMessageTest, ReplayWithinTheLastThousandIds) {
  const std::string first = signed_request({.id = "first", .op = "nop"});
  expect_refused(handle(first), "first", "error", "unknown_op");
  expect_refused(handle(first), "first", "replay", "replay");

  for (int i = 1; i <= 999; ++i) {
    handle(signed_request({.id = "newer-" + std::to_string(i), .op = "nop"}));
  }
  diagnostics.clear();
  expect_refused(handle(first), "first", "replay", "replay");
  handle(signed_request({.id = "newer-1000", .op = "nop"}));
  diagnostics.clear();
  expect_refused(handle(first), "first", "error", "unknown_op");
}

TEST_F(GatewayMessageTest, PausedRequestsAreRecordedAsSeen) {
  const std::string request = signed_request({});
  state.paused = true;
  expect_refused(handle(request), "req-1", "paused", "paused");
  state.paused = false;
  expect_refused(handle(request), "req-1", "replay", "replay");
  // A refusal before the pause check leaves the id unseen.
  state.paused = true;
  expect_refused(handle(signed_request({.id = "late", .exp = kNow - 1, .iat = kNow - 2})), "late", "expired",
                 "expired");
  state.paused = false;
  expect_accepted(handle(signed_request({.id = "late"})), "late");
}

TEST_F(GatewayMessageTest, NinthRequestIsBusyWithoutLogAndThenSeen) {
  for (int i = 0; i < 8; ++i) {
    const std::string id = "run-" + std::to_string(i);
    expect_accepted(handle(signed_request({.id = id})), id);
  }
  const std::string ninth = signed_request({.id = "ninth"});
  const MessageVerdict busy = handle(ninth);
  EXPECT_EQ(busy.kind, Kind::reply);
  EXPECT_EQ(busy.text, refusal("ninth", "error", "busy"));
  EXPECT_TRUE(diagnostics.lines().empty());
  EXPECT_FALSE(registry.contains("ninth"));

  registry.remove("run-0");
  expect_refused(handle(ninth), "ninth", "replay", "replay");
}

TEST_F(GatewayMessageTest, SignerKeys) {
  const std::string request = signed_request({.id = "by-other"}, other_signer());
  state.request_signer_keys.keys.clear();
  expect_refused(handle(signed_request({.id = "no-keys"})), "no-keys", "bad_sig", "bad_sig");
  // Any key of the list may have signed.
  state.request_signer_keys.keys.push_back(public_of(other_signer()));
  state.request_signer_keys.keys.push_back(public_of(test_signer()));
  expect_accepted(handle(request), "by-other");
  expect_accepted(handle(signed_request({.id = "by-test"})), "by-test");
}

TEST_F(GatewayMessageTest, SignerKeysFromTexts) {
  const std::string good = core::base64url_encode(test_signer().public_key());
  const std::string short_text = good.substr(0, 42);
  const std::string long_text = good + "A";
  const std::string_view texts[] = {"", "not base64!", short_text, long_text, good};
  const RequestSignerKeys keys = RequestSignerKeys::from_texts(texts);
  ASSERT_EQ(keys.keys.size(), 1u);
  EXPECT_EQ(keys.keys[0].bytes(), test_signer().public_key());
}

}  // namespace
}  // namespace tovek::device::protocol
