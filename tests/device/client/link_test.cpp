// The gateway link against a real TLS WebSocket gateway on 127.0.0.1, with every delay on a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>

#include "build_config/build_config.h"
#include "core/base64url.h"
#include "core/json.h"
#include "device/client/handshake_messages.h"
#include "device/client/link_rig.h"
#include "device/client/test_gateway.h"
#include "device/protocol/signing_text.h"
#include "device/protocol/request_task.h"
#include "device/ops/operations.h"
#include <boost/asio/co_spawn.hpp>
#include <set>

namespace tovek::device::client {
namespace {

using namespace std::chrono_literals;
using testing::GatewayConn;
using testing::LinkRig;
using testing::ServerFrame;
using testing::TestGateway;

core::json::object parse_object(const std::string& text) {
  auto v = core::json::parse_strict(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->as_object() : core::json::object{};
}

bool is_between(SteadyDuration d, SteadyDuration low, SteadyDuration high) { return d >= low && d <= high; }

// Reads frames until the connection ends; the close code it ended with, if any.
std::optional<std::uint16_t> read_until_closed(GatewayConn& conn) {
  for (;;) {
    ServerFrame f = conn.read();
    if (f.kind == ServerFrame::Kind::closed) return f.close_code;
  }
}

TEST(LinkHandshake, SendsASignedHelloAndGoesLive) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.ping();  // a ping before the challenge is answered and skipped
    std::string hello = conn.accept_device("abc");
    gateway.notes().push(conn.target);
    gateway.notes().push(hello);
    std::string headers;
    for (auto& h : conn.header_names) headers += h + ",";
    gateway.notes().push(headers);
    read_until_closed(conn);
  });
  const auto keys = rig.pair_with(gateway.url("/device?x=1"));
  rig.state->paused.store(true);
  rig.start_in_slot();

  EXPECT_EQ(gateway.notes().pop().value_or(""), "/device?x=1");
  const auto hello = parse_object(gateway.notes().pop().value_or(""));
  EXPECT_EQ(hello.at("t"), "hello");
  EXPECT_EQ(hello.at("v"), 1);
  EXPECT_EQ(hello.at("deviceId"), "desk-01");
  EXPECT_EQ(hello.at("nonce"), "abc");
  EXPECT_EQ(hello.at("appVersion"), "1.2.3");
  EXPECT_EQ(hello.at("hostname"), "test-host");
  EXPECT_EQ(hello.at("os").as_string(), platform_os_name());
  EXPECT_EQ(hello.at("paused"), true);
  EXPECT_EQ(hello.at("caps"), (core::json::array{"shell", "fs_read", "fs_write"}));
  EXPECT_FALSE(hello.contains("pairingToken"));
  const std::string sig(hello.at("sig").as_string());
  ASSERT_EQ(sig.size(), 86u);
  auto public_bytes = core::base64url_decode(keys.public_key);
  auto signature = core::base64url_decode(sig);
  ASSERT_TRUE(public_bytes && signature);
  auto public_key = core::Ed25519PublicKey::from_bytes(*public_bytes);
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(public_key->verify(core::as_bytes("tovek-device-auth-v1\ndesk-01\nabc"), *signature));

  // The upgrade carries the standard WebSocket headers only.
  const std::string headers = gateway.notes().pop().value_or("");
  EXPECT_EQ(headers.find("user-agent"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("proxy"), std::string::npos) << headers;

  EXPECT_TRUE(rig.wait_line("device connected"));
  EXPECT_TRUE(rig.state->connected.load());
}

TEST(LinkHandshake, ABadChallengeIsAnsweredWithClose4400AndARetry) {
  const std::string bad[] = {
      R"({"t":"challenge","v":1,"nonce":""})",
      R"({"t":"challenge","v":1,"nonce":")" + std::string(129, 'n') + "\"}",
      R"({"t":"challenge","v":1,"nonce":"a\tb"})",
      R"({"t":"challenge","v":2,"nonce":"abc"})",
      R"({"t":"challenge","v":1.0,"nonce":"abc"})",
      "not json",
  };
  for (const auto& challenge : bad) {
    LinkRig rig;
    TestGateway gateway([&](GatewayConn& conn) {
      conn.send_text(challenge);
      auto code = read_until_closed(conn);
      gateway.notes().push(code ? std::to_string(*code) : "none");
    });
    rig.pair_with(gateway.url());
    rig.start_in_slot();
    EXPECT_EQ(gateway.notes().pop().value_or("?"), "4400") << challenge;
    auto end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
    EXPECT_FALSE(end->established);
    EXPECT_FALSE(rig.state->connected.load());
  }
}


TEST(LinkPairing, TheTokenGoesInTheFirstHelloOnlyAndTheRecordBecomesPaired) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    gateway.notes().push(conn.accept_device());
    if (conn.index == 0) {
      conn.close(1000);  // an established connection ends normally: the link reconnects soon
    } else {
      read_until_closed(conn);
    }
  });
  rig.pair_with(gateway.url(), "desk-01", /*paired=*/false);
  rig.random_value = 0xFFFFFFFFu;
  auto [reporter, receiver] = FirstOutcomeChannel::create();
  rig.start_in_slot("tok_123", std::move(reporter));

  const auto first = parse_object(gateway.notes().pop().value_or(""));
  EXPECT_EQ(first.at("pairingToken"), "tok_123");
  EXPECT_TRUE(rig.wait_line("device connected"));
  EXPECT_TRUE(snapshot_identity(*rig.state).paired);
  EXPECT_TRUE(load_identity(rig.state->data_folder).paired);

  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  EXPECT_TRUE(end->established);
  auto delay = rig.clock->wait_for_timer([](SteadyDuration d) { return d < 1h; });
  ASSERT_TRUE(delay);
  EXPECT_TRUE(is_between(*delay, 500ms, 1000ms)) << delay->count();
  rig.clock->advance(*delay);

  const auto second = parse_object(gateway.notes().pop().value_or(""));
  EXPECT_EQ(second.at("t"), "hello");
  EXPECT_FALSE(second.contains("pairingToken"));
}

TEST(LinkPairing, ARefusedFirstPairingKeepsTheKeyAndARefusedPairedDeviceLosesIt) {
  for (const bool was_paired : {false, true}) {
    LinkRig rig;
    TestGateway gateway([&](GatewayConn& conn) {
      conn.challenge();
      conn.close(4401);
    });
    const auto keys = rig.pair_with(gateway.url(), "desk-01", was_paired);
    auto [reporter, receiver] = FirstOutcomeChannel::create();
    rig.start_in_slot(was_paired ? std::nullopt : std::optional<std::string>("tok_1"), std::move(reporter));
    ASSERT_TRUE(rig.wait_task_end());
    EXPECT_TRUE(rig.wait_line("device pairing ended by the gateway"));

    const DeviceIdentity record = snapshot_identity(*rig.state);
    EXPECT_FALSE(record.device_id);
    EXPECT_FALSE(record.gateway_url);
    EXPECT_FALSE(record.paired);
    if (was_paired) {
      EXPECT_FALSE(record.public_key);
      EXPECT_EQ(rig.store->size(), 0u);
      EXPECT_FALSE(std::filesystem::exists(rig.state->data_folder / "device.json"));
    } else {
      EXPECT_EQ(record.public_key, keys.public_key);
      EXPECT_EQ(rig.store->size(), 1u);
    }
    EXPECT_EQ(load_identity(rig.state->data_folder), record);
  }
}

TEST(LinkOutcomes, CloseCodesInTheHandshakeAndTheExchangeDecideWhatFollows) {
  enum class Phase { awaiting_challenge, awaiting_ready, exchanging };
  struct Case {
    std::optional<std::uint16_t> code;
    LinkOutcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {4401, LinkOutcome::unauthorized, "device pairing ended by the gateway"},
      {4403, LinkOutcome::feature_off, nullptr},
      {4409, LinkOutcome::replaced, "device connection replaced by a newer one"},
      {1000, LinkOutcome::retry, nullptr},
      {std::nullopt, LinkOutcome::retry, nullptr},
  };
  for (const Phase phase : {Phase::awaiting_challenge, Phase::awaiting_ready, Phase::exchanging}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(phase) << " code "
                                        << (c.code ? *c.code : 0));
      LinkRig rig;
      TestGateway gateway([&](GatewayConn& conn) {
        if (conn.index > 0) return read_until_closed(conn), void();
        if (phase == Phase::awaiting_ready) conn.challenge();
        if (phase == Phase::exchanging) conn.accept_device();
        conn.close(c.code);
      });
      rig.pair_with(gateway.url());
      rig.start_in_slot();
      auto end = rig.next_attempt_end();
      ASSERT_TRUE(end);
      EXPECT_EQ(end->outcome, c.outcome);
      EXPECT_EQ(end->established, phase == Phase::exchanging);
      EXPECT_FALSE(rig.state->connected.load());
      if (c.line) {
        EXPECT_TRUE(rig.wait_line(c.line));
      }
      if (phase != Phase::exchanging) {
        for (const auto& line : rig.lines.snapshot()) EXPECT_NE(line, "device connected");
      }
    }
  }
}

TEST(LinkOutcomes, FeatureOffWaitsExactly900SecondsAndThenStartsTheBackOffAfresh) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    if (conn.index == 0) {
      conn.challenge();
      conn.close(4403);
    } else {
      conn.close(std::nullopt);  // the next attempt fails before its handshake
    }
  });
  rig.pair_with(gateway.url(), "desk-01", /*paired=*/false);
  auto [reporter, receiver] = FirstOutcomeChannel::create();
  rig.start_in_slot("tok_1", std::move(reporter));

  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::feature_off);
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 900s; }));
  EXPECT_EQ(gateway.accepted(), 1);
  rig.clock->advance(900s);

  end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  auto delay = rig.clock->wait_for_timer([](SteadyDuration d) { return d < 1h; });
  ASSERT_TRUE(delay);
  EXPECT_TRUE(is_between(*delay, 500ms, 1000ms));
  EXPECT_EQ(gateway.accepted(), 2);

  // The pairing command heard "feature_off" once, at the first definitive outcome.
  boost::asio::io_context io;
  std::optional<FirstOutcome> heard;
  boost::asio::co_spawn(io, receiver.wait_until(rig.clock, rig.clock->now()),
                        [&](std::exception_ptr, FirstOutcome o) { heard = o; });
  io.run();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->kind, FirstOutcome::Kind::refused);
  EXPECT_EQ(heard->code, "feature_off");
}

TEST(LinkStart, EndsAtOnceWithoutTrustAnchorsOrWithoutAPairing) {
  struct Case {
    const char* name;
    std::string anchors;
    bool paired;
    bool has_url;
    std::optional<std::string> token;
    std::string code;
  };
  const Case cases[] = {
      {"no trust anchors", "not a certificate", true, true, std::nullopt, "tls_failed"},
      {"not paired, no token", "", false, true, std::nullopt, "not_paired"},
      {"no gateway url", "", false, false, "tok_1", "not_paired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.env().trust_anchors_pem = c.anchors;
    rig.pair_with("wss://gw.example.com/device", "desk-01", c.paired);
    if (!c.has_url) (void)update_identity(*rig.state, [](DeviceIdentity& r) { r.gateway_url.reset(); });
    auto [reporter, receiver] = FirstOutcomeChannel::create();
    rig.start_in_slot(c.token, std::move(reporter));
    ASSERT_TRUE(rig.wait_task_end());
    boost::asio::io_context io;
    std::optional<FirstOutcome> heard;
    boost::asio::co_spawn(io, receiver.wait_until(rig.clock, rig.clock->now()),
                          [&](std::exception_ptr, FirstOutcome o) { heard = o; });
    io.run();
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->kind, FirstOutcome::Kind::refused);
    EXPECT_EQ(heard->code, c.code);
    if (c.code == "tls_failed") {
      EXPECT_TRUE(rig.wait_line("device tls setup failed: no trust anchors"));
    }
    for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
  }
}

TEST(LinkBackOff, AGatewayThatIsDownIsRetriedWithGrowingDelays) {
  testing::RefusingPort refusing;  // outlives the link
  LinkRig rig;
  rig.pair_with(refusing.url());
  rig.random_value = 0;  // the low end of every range
  rig.start_in_slot();
  for (auto expected : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}) {
    auto line = rig.lines.pop_until([](const std::string& l) { return l.starts_with("device gateway unreachable: "); });
    ASSERT_TRUE(line);
    ASSERT_TRUE(rig.clock->expire_timer_of(expected)) << expected.count();
  }
}

TEST(LinkConnect, AnUntrustedCertificateIsUnreachableAndRetried) {
  LinkRig rig;
  TestGateway gateway([](GatewayConn&) {}, {.untrusted_certificate = true});
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  auto line = rig.lines.pop_until([](const std::string& l) { return l.starts_with("device gateway unreachable: "); });
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("certificate"), std::string::npos) << *line;
  ASSERT_TRUE(rig.clock->expire_timer_of(500ms));
  EXPECT_TRUE(rig.lines.pop_until([](const std::string& l) { return l.starts_with("device gateway unreachable: "); }));
  EXPECT_EQ(gateway.accepted(), 2);
}

TEST(LinkConnect, ConnectingAndEachHandshakeWaitHaveTheirOwnTwentySeconds) {
  {
    LinkRig rig;
    TestGateway gateway([](GatewayConn&) {}, {.stall_before_tls = true});
    rig.pair_with(gateway.url());
    rig.start_in_slot();
    ASSERT_TRUE(rig.clock->expire_timer_of(20s));
    EXPECT_TRUE(rig.wait_line("device gateway timed out"));
    auto end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
  }
  {
    LinkRig rig;
    // Only so that the two kinds of wait can be told apart here.
    rig.env().timings.connect_limit = 25s;
    TestGateway gateway([&](GatewayConn& conn) {
      if (conn.index == 0) {
        gateway.notes().push("silent");
        read_until_closed(conn);  // no challenge
      } else {
        conn.challenge();
        gateway.notes().push("hello");
        read_until_closed(conn);  // no ready
      }
    });
    rig.pair_with(gateway.url());
    rig.start_in_slot();
    EXPECT_EQ(gateway.notes().pop().value_or(""), "silent");
    ASSERT_TRUE(rig.clock->expire_timer_of(20s));
    auto end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
    EXPECT_FALSE(end->established);
    ASSERT_TRUE(rig.clock->expire_timer_of(500ms));
    EXPECT_EQ(gateway.notes().pop().value_or(""), "hello");
    ASSERT_TRUE(rig.clock->expire_timer_of(20s));
    end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
    for (const auto& line : rig.lines.snapshot()) EXPECT_FALSE(line.starts_with("device gateway")) << line;
  }
}

TEST(LinkKeepalive, PingsEveryTwentySecondsAndPongsCountAsActivity) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    read_until_closed(conn);  // reading answers every ping with a pong
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  for (int tick = 0; tick < 6; ++tick) {  // 120 s, well past the idle limit
    ASSERT_TRUE(rig.clock->expire_timer_of(20s)) << tick;
    ASSERT_TRUE(gateway.pings().pop()) << tick;
  }
  for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
}

TEST(LinkKeepalive, ASilentGatewayIsLeftAtTheFirstTickAfterSeventySeconds) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    if (conn.index > 0) return;
    conn.accept_device();
    gateway.commands().pop(std::chrono::seconds(60));  // stops reading: no pongs, no frames
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  for (int tick = 1; tick <= 3; ++tick) {  // 20, 40, 60 s: still active, a ping each time
    ASSERT_TRUE(rig.clock->expire_timer_of(20s)) << tick;
  }
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 20s; }));
  for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
  rig.clock->advance(20s);  // 80 s
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  EXPECT_TRUE(end->established);
  gateway.commands().push("done");
}

TEST(LinkStop, DroppingTheHandleSendsAClosingFrameWithoutCode) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    auto code = read_until_closed(conn);
    gateway.notes().push(code ? std::to_string(*code) : "no code");
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  replace_link(*rig.slot, std::nullopt);
  EXPECT_EQ(gateway.notes().pop().value_or(""), "no code");
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::stop);
  EXPECT_TRUE(rig.wait_task_end());
  EXPECT_FALSE(rig.state->connected.load());
}

TEST(LinkStop, AGatewayThatNeverAnswersTheCloseIsCutAfterTwentySeconds) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    gateway.commands().pop(std::chrono::seconds(120));  // reads nothing more: the close goes unanswered
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  rig.clock->advance(1s);  // keeps the keepalive tick apart from the closing wait
  replace_link(*rig.slot, std::nullopt);
  ASSERT_TRUE(rig.clock->expire_timer_of(20s));
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::stop);
  EXPECT_TRUE(rig.wait_task_end());
  gateway.commands().push("done");
}

TEST(LinkStop, ANewerLinkEndsTheOlderOneAtItsNextCheck) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.close(std::nullopt);
  });
  rig.pair_with(gateway.url());
  LinkHandle old_handle = rig.start();  // kept alive: only the generation can end it
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  const auto old_generation = end->generation;
  LinkHandle newer = rig.start();
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 500ms; }));
  rig.clock->advance(500ms);
  auto ended = rig.events.pop_until([&](const LinkEvent& e) {
    return e.kind == LinkEvent::Kind::task_ended && e.generation == old_generation;
  });
  EXPECT_TRUE(ended);
}

TEST(LinkRevoke, ARevokeClosesWithoutCodeAndForgetsTheDevice) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    conn.send_text(R"({"t":"revoke"})");
    auto code = read_until_closed(conn);
    gateway.notes().push(code ? std::to_string(*code) : "no code");
  });
  rig.pair_with(gateway.url());
  rig.state->paused.store(true);
  (void)update_identity(*rig.state, [](DeviceIdentity& r) { r.paused = true; });
  rig.start_in_slot();
  EXPECT_EQ(gateway.notes().pop().value_or(""), "no code");
  ASSERT_TRUE(rig.wait_task_end());
  EXPECT_TRUE(rig.wait_line("device pairing ended by the gateway"));
  DeviceIdentity expected;
  expected.paused = true;
  EXPECT_EQ(snapshot_identity(*rig.state), expected);
  EXPECT_EQ(rig.store->size(), 0u);
}

// Request tasks whose "exec" runs until it is cancelled.
testing::Mailbox<std::string>* g_started = nullptr;
boost::asio::awaitable<ops::OpOutcome> exec_until_cancelled(const ops::OpsContext&, const core::json::value& args,
                                                            ops::CancelSignal& cancel) {
  g_started->push(std::string(args.as_object().at("command").as_string()));
  co_await cancel.wait();
  co_return std::unexpected(ops::OpError{ops::ResponseCode::error, "cancelled"});
}

class RequestSigner {
 public:
  RequestSigner() {
    const std::string path = std::string(build_config::kDevMaterialDir) + "/request-signer.key";
    FILE* f = std::fopen(path.c_str(), "r");
    EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    std::uint8_t seed[32];
    std::size_t len = sizeof seed;
    if (pkey) EVP_PKEY_get_raw_private_key(pkey, seed, &len);
    EVP_PKEY_free(pkey);
    key_ = core::Ed25519PrivateKey::from_seed(core::ByteView(seed, len));
  }

  std::string request(const std::string& id, const std::string& op, const core::json::value& args,
                      const std::string& device_id = "desk-01") const {
    const std::uint64_t now = protocol::system_wall_clock_ms();
    const std::uint64_t exp = now + 60000;
    const std::string text = protocol::request_signing_text(device_id, id, op, exp, args);
    const auto sig = key_->sign(core::as_bytes(text));
    core::json::object req;
    req["t"] = "req";
    req["id"] = id;
    req["op"] = op;
    req["args"] = args;
    req["exp"] = exp;
    req["iat"] = now;
    req["deviceId"] = device_id;
    req["sig"] = core::base64url_encode(core::ByteView(sig.data(), sig.size()));
    return core::json::canonical_json(req);
  }

 private:
  std::optional<core::Ed25519PrivateKey> key_;
};

TEST(LinkExchange, PausingCancelsRunningRequestsAndTellsTheGateway) {
  testing::Mailbox<std::string> started;
  g_started = &started;
  auto operations = std::make_shared<protocol::Operations>(*protocol::Operations::standard());
  operations->exec = &exec_until_cancelled;
  LinkRig rig;
  rig.env().protocol = request_protocol(
      protocol::RequestRuntime{rig.io.get_executor(), rig.pool.get_executor(), operations});
  RequestSigner signer;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    conn.send_text(signer.request("r1", "exec", core::json::object{{"command", "one"}}));
    conn.send_text(signer.request("r2", "exec", core::json::object{{"command", "two"}}));
    for (;;) {
      ServerFrame f = conn.read();
      if (f.kind == ServerFrame::Kind::closed) break;
      if (f.kind == ServerFrame::Kind::text) gateway.notes().push(f.text);
    }
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(started.pop());
  ASSERT_TRUE(started.pop());

  rig.state->paused.store(true);
  ASSERT_TRUE(rig.slot->send_paused(true));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":true,"t":"state"})");
  std::set<std::string> answers;
  for (int i = 0; i < 2; ++i) answers.insert(gateway.notes().pop().value_or(""));
  EXPECT_EQ(answers, (std::set<std::string>{
                         R"({"code":"error","id":"r1","message":"cancelled","ok":false,"t":"res"})",
                         R"({"code":"error","id":"r2","message":"cancelled","ok":false,"t":"res"})"}));

  // Pausing again sends the notice again; resuming sends false and touches nothing else.
  ASSERT_TRUE(rig.slot->send_paused(true));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":true,"t":"state"})");
  ASSERT_TRUE(rig.slot->send_paused(false));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":false,"t":"state"})");
  replace_link(*rig.slot, std::nullopt);
  ASSERT_TRUE(rig.wait_task_end());
  g_started = nullptr;
}

TEST(LinkExchange, TheWholeRoadSignedExecReadAndWriteAnsweredOverTheLink) {
  LinkRig rig;
  RequestSigner signer;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    for (;;) {
      auto request = gateway.commands().pop();
      if (!request || *request == "quit" || !conn.send_text(*request)) break;
      ServerFrame f = conn.read();
      while (f.kind == ServerFrame::Kind::binary) f = conn.read();
      if (f.kind == ServerFrame::Kind::closed) break;
      gateway.notes().push(f.text);
    }
    read_until_closed(conn);
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  auto answer = [&](const std::string& request) {
    gateway.commands().push(request);
    return parse_object(gateway.notes().pop().value_or("{}"));
  };
  const std::string path = (rig.home() / "note.txt").string();

  auto wrote = answer(signer.request("w1", "write", core::json::object{{"path", path}, {"content", "hello link"}}));
  EXPECT_EQ(wrote.at("ok"), true) << core::json::canonical_json(wrote);
  EXPECT_EQ(wrote.at("id"), "w1");

  auto read = answer(signer.request("r1", "read", core::json::object{{"path", path}}));
  ASSERT_EQ(read.at("ok"), true) << core::json::canonical_json(read);
  EXPECT_EQ(read.at("result").as_object().at("content"), "hello link");

  auto ran = answer(signer.request("x1", "exec", core::json::object{{"command", "echo road"}}));
  ASSERT_EQ(ran.at("ok"), true) << core::json::canonical_json(ran);
  EXPECT_EQ(ran.at("result").as_object().at("exitCode"), 0);
  EXPECT_EQ(ran.at("result").as_object().at("stdout").as_string().starts_with("road"), true);

  // A request for another device is refused at once.
  auto refused = answer(signer.request("b1", "read", core::json::object{{"path", path}}, "desk-02"));
  EXPECT_EQ(refused.at("code"), "bad_sig");
  EXPECT_EQ(refused.at("message"), "device_mismatch");
  gateway.commands().push("quit");
}

}  // namespace
}  // namespace tovek::device::client
