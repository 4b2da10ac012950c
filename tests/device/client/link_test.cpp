// The gateway link against a real TLS WebSocket gateway on 127.0.0.1, with every delay on a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>
#include "core/base64url.h"
#include "core/json.h"
#include "device/activity/running_requests.h"
#include "device/client/forget.h"
#include "device/client/handshake_messages.h"
#include "device/client/link_rig.h"
#include "device/client/test_gateway.h"
#include "device/ops/operations.h"
#include "device/protocol/request_task.h"
#include "test_request_signer.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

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

// A lookup that never answers, as a stalled name server gives.
boost::asio::awaitable<ResolveResult> never_answering_lookup() {
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(24 * 365));
  co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return std::unexpected(std::string("never"));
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

TEST(LinkOutcomes, TheCloseCodeDecidesWhateverTheTransportDoesAfterIt) {
  using testing::AfterClose;
  enum class Phase { awaiting_challenge, awaiting_ready, exchanging };
  struct Code {
    std::optional<std::uint16_t> code;
    LinkOutcome outcome;
    const char* line;
  };
  const Code codes[] = {
      {4401, LinkOutcome::unauthorized, "device pairing ended by the gateway"},
      {4403, LinkOutcome::feature_off, "device feature switched off by the gateway"},
      {4409, LinkOutcome::replaced, "device connection replaced by a newer one"},
      {1000, LinkOutcome::retry, "device gateway closed the connection with code 1000"},
      {std::nullopt, LinkOutcome::retry, "device gateway closed the connection without a code"},
  };
  const AfterClose endings[] = {AfterClose::answer_awaited, AfterClose::cut_after_answer, AfterClose::cut_before_answer,
                                AfterClose::reset_after_answer, AfterClose::silent};
  for (const Phase phase : {Phase::awaiting_challenge, Phase::awaiting_ready, Phase::exchanging}) {
    for (const auto& c : codes) {
      for (const AfterClose ending : endings) {
        // The ways a transport ends after the close are told apart where they matter: a close with a
        // code, once the device has spoken.
        const bool plain = ending == AfterClose::answer_awaited;
        if (!plain && (phase == Phase::awaiting_challenge || !c.code)) continue;
        SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(phase) << " code " << (c.code ? *c.code : 0)
                                          << " ending " << static_cast<int>(ending));
        LinkRig rig;
        rig.env().timings.closing_wait_limit = 13s;  // told apart from the 20 s waits
        TestGateway gateway([&](GatewayConn& conn) {
          if (conn.index > 0) return read_until_closed(conn), void();
          if (phase == Phase::awaiting_ready) conn.challenge();
          if (phase == Phase::exchanging) conn.accept_device();
          conn.close(c.code, ending);
        });
        rig.pair_with(gateway.url());
        rig.start_in_slot();
        // Decided as soon as the close frame is in, even while a silent gateway holds the connection.
        auto decided = rig.next_decision();
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->outcome, c.outcome);
        EXPECT_FALSE(rig.state->connected.load());
        if (c.line) {
          EXPECT_TRUE(rig.wait_line(c.line));
        }
        if (ending == AfterClose::silent) {
          for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
          ASSERT_TRUE(rig.clock->expire_timer_of(13s));
        }
        auto end = rig.next_attempt_end();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->outcome, c.outcome);
        EXPECT_EQ(end->established, phase == Phase::exchanging);
        // One line for the end: what the transport did after the close adds none.
        for (const auto& line : rig.lines.snapshot()) {
          EXPECT_FALSE(line.starts_with("device connection lost") || line.starts_with("device gateway closed")) << line;
        }
        if (phase != Phase::exchanging) {
          for (const auto& line : rig.lines.snapshot()) EXPECT_NE(line, "device connected");
        }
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
  const std::optional<FirstOutcome> heard = rig.heard_now(receiver);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->kind, FirstOutcome::Kind::refused);
  EXPECT_EQ(to_text(heard->code), "feature_off");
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
    const std::optional<FirstOutcome> heard = rig.heard_now(receiver);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->kind, FirstOutcome::Kind::refused);
    EXPECT_EQ(to_text(heard->code), c.code);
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
    // Each wait names itself; neither is taken for the connect step's.
    EXPECT_TRUE(rig.wait_line("device gateway sent no challenge within 20 s"));
    EXPECT_TRUE(rig.wait_line("device gateway did not answer the hello within 20 s"));
    for (const auto& line : rig.lines.snapshot()) {
      EXPECT_FALSE(line.starts_with("device gateway timed out") || line.starts_with("device gateway unreachable"))
          << line;
    }
  }
}

TEST(LinkKeepalive, PingsEveryTwentySecondsAndPongsCountAsActivity) {
  LinkRig rig;
  testing::Mailbox<int> pongs;  // one per ping answered, once the pong is at the device's end
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    conn.answer_pings_until_closed(pongs);
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  for (int tick = 0; tick < 6; ++tick) {  // 120 s, well past the idle limit
    ASSERT_TRUE(rig.clock->expire_timer_of(20s)) << tick;
    ASSERT_TRUE(pongs.pop()) << tick;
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
  TestGateway gateway([&](GatewayConn& conn) { conn.close(std::nullopt); });
  rig.pair_with(gateway.url());
  LinkHandle old_handle = rig.start();  // kept alive: only the generation can end it
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  const auto old_generation = end->generation;
  LinkHandle newer = rig.start();
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 500ms; }));
  rig.clock->advance(500ms);
  auto ended = rig.events.pop_until(
      [&](const LinkEvent& e) { return e.kind == LinkEvent::Kind::task_ended && e.generation == old_generation; });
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

// Requests for "desk-01" by default, valid for a minute from now.
class RequestSigner {
 public:
  std::string request(const std::string& id, const std::string& op, const core::json::value& args,
                      const std::string& device_id = "desk-01") const {
    const std::uint64_t now = protocol::system_wall_clock_ms();
    return signer_.request(device_id, id, op, args, now + 60000, now);
  }

 private:
  test_material::RequestSigner signer_;
};

// Accepts the device, sends it exec requests "r1" (command "one") and "r2" (command "two"), then notes
// every text frame until the device closes.
void send_two_execs_then_note_replies(GatewayConn& conn, const RequestSigner& signer, TestGateway& gateway) {
  conn.accept_device();
  conn.send_text(signer.request("r1", "exec", core::json::object{{"command", "one"}}));
  conn.send_text(signer.request("r2", "exec", core::json::object{{"command", "two"}}));
  for (;;) {
    ServerFrame f = conn.read();
    if (f.kind == ServerFrame::Kind::closed) break;
    if (f.kind == ServerFrame::Kind::text) gateway.notes().push(f.text);
  }
}

// A paired link over which the gateway has sent "r1" and "r2" (see above), both held running by
// exec_until_cancelled until something cancels them.
struct TwoRunningExecs {
  TwoRunningExecs() {
    g_started = &started;
    auto operations = std::make_shared<protocol::Operations>(*protocol::Operations::standard());
    operations->exec = &exec_until_cancelled;
    rig.env().protocol =
        request_protocol(protocol::RequestRuntime{rig.io.get_executor(), rig.pool.get_executor(), operations});
    rig.pair_with(gateway.url());
    rig.start_in_slot();
  }
  ~TwoRunningExecs() { g_started = nullptr; }
  TwoRunningExecs(const TwoRunningExecs&) = delete;
  TwoRunningExecs& operator=(const TwoRunningExecs&) = delete;

  testing::Mailbox<std::string> started;  // the commands, as they start
  LinkRig rig;
  RequestSigner signer;
  TestGateway gateway{[this](GatewayConn& conn) { send_two_execs_then_note_replies(conn, signer, gateway); }};
};

TEST(LinkExchange, PausingCancelsRunningRequestsAndTellsTheGateway) {
  TwoRunningExecs run;
  LinkRig& rig = run.rig;
  TestGateway& gateway = run.gateway;
  ASSERT_TRUE(run.started.pop());
  ASSERT_TRUE(run.started.pop());

  rig.state->paused.store(true);
  ASSERT_TRUE(rig.slot->send_paused(true));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":true,"t":"state"})");
  std::set<std::string> answers;
  for (int i = 0; i < 2; ++i) answers.insert(gateway.notes().pop().value_or(""));
  EXPECT_EQ(answers,
            (std::set<std::string>{R"({"code":"error","id":"r1","message":"cancelled","ok":false,"t":"res"})",
                                   R"({"code":"error","id":"r2","message":"cancelled","ok":false,"t":"res"})"}));

  // Pausing again sends the notice again; resuming sends false and touches nothing else.
  ASSERT_TRUE(rig.slot->send_paused(true));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":true,"t":"state"})");
  ASSERT_TRUE(rig.slot->send_paused(false));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":false,"t":"state"})");
  replace_link(*rig.slot, std::nullopt);
  ASSERT_TRUE(rig.wait_task_end());
}

TEST(LinkExchange, TheUserStopsOneRequestByIdAndItIsAnsweredAsCancelled) {
  // What runs is on the board while it runs, and leaves it when it is answered.
  activity::RunningRequests* board = &activity::RunningRequests::instance();
  const std::uint64_t started_before = board->started_total();
  testing::Mailbox<std::size_t> board_sizes;
  board->set_listener([&] { board_sizes.push(board->list().size()); });
  TwoRunningExecs run;
  LinkRig& rig = run.rig;
  TestGateway& gateway = run.gateway;
  ASSERT_TRUE(run.started.pop());
  ASSERT_TRUE(run.started.pop());
  EXPECT_EQ(board_sizes.pop(), 1u);
  EXPECT_EQ(board_sizes.pop(), 2u);
  std::set<std::string> running;
  for (const auto& r : board->list()) running.insert(r.id + " " + r.op + " " + r.what);
  EXPECT_EQ(running, (std::set<std::string>{"r1 exec one", "r2 exec two"}));
  EXPECT_EQ(board->started_total() - started_before, 2u);

  ASSERT_TRUE(rig.slot->cancel_request("r2"));
  EXPECT_EQ(gateway.notes().pop().value_or(""),
            R"({"code":"error","id":"r2","message":"cancelled","ok":false,"t":"res"})");
  EXPECT_EQ(board_sizes.pop(), 1u);
  ASSERT_EQ(board->list().size(), 1u);
  EXPECT_EQ(board->list()[0].id, "r1");
  // An id that is not running, or no longer, changes nothing.
  ASSERT_TRUE(rig.slot->cancel_request("r2"));
  ASSERT_TRUE(rig.slot->cancel_request("nope"));
  ASSERT_TRUE(rig.slot->send_paused(false));
  EXPECT_EQ(gateway.notes().pop().value_or(""), R"({"paused":false,"t":"state"})");
  EXPECT_EQ(board->list().size(), 1u);
  EXPECT_EQ(board->started_total() - started_before, 2u);  // an ended one still counts as started
  ASSERT_TRUE(board->last_started());

  replace_link(*rig.slot, std::nullopt);
  ASSERT_TRUE(rig.wait_task_end());
  EXPECT_FALSE(rig.slot->cancel_request("r1"));  // no link to take it
  board->set_listener({});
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

TEST(LinkClose, ADeviceCloseTheGatewayNeverAnswersEndsAtTheClosingWaitAndTheLinkRetries) {
  LinkRig rig;
  rig.env().timings.closing_wait_limit = 13s;  // told apart from the 20 s keepalive
  TestGateway gateway([&](GatewayConn& conn) {
    if (conn.index > 0) {
      gateway.notes().push("reconnected");
      return read_until_closed(conn), void();
    }
    conn.accept_device();
    conn.send_text("\xff\xfe is not UTF-8");  // the device closes with 1007
    const auto code = conn.stay_silent();     // and hears nothing back, TCP kept open
    gateway.notes().push(code ? std::to_string(*code) : "none");
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));
  ASSERT_TRUE(rig.clock->expire_timer_of(13s));
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  EXPECT_TRUE(end->established);
  EXPECT_FALSE(rig.state->connected.load());
  EXPECT_EQ(gateway.notes().pop().value_or(""), "1007");
  ASSERT_TRUE(rig.clock->expire_timer_of(500ms));
  EXPECT_EQ(gateway.notes().pop().value_or(""), "reconnected");
}

TEST(LinkConnect, AStalledNameLookupEndsTheAttemptAtTheTwentySecondLimit) {
  LinkRig rig;
  std::atomic<int> lookups{0};
  static std::atomic<int>* counter = nullptr;
  counter = &lookups;
  rig.env().resolve = [](std::string, std::string) -> boost::asio::awaitable<ResolveResult> {
    ++*counter;
    return never_answering_lookup();
  };
  rig.pair_with("wss://gateway.example.invalid/device");
  rig.start_in_slot();
  ASSERT_TRUE(rig.clock->expire_timer_of(20s));
  EXPECT_TRUE(rig.wait_line("device gateway timed out"));
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  // The next attempt does not wait behind the stalled lookup either.
  ASSERT_TRUE(rig.clock->expire_timer_of(500ms));
  ASSERT_TRUE(rig.clock->expire_timer_of(20s));
  EXPECT_TRUE(rig.wait_line("device gateway timed out"));
  EXPECT_EQ(lookups.load(), 2);
}

TEST(LinkPairing, ALinkSupersededDuringItsHandshakeDoesNotStoreThePairing) {
  for (const bool forget : {true, false}) {
    SCOPED_TRACE(forget ? "forgotten" : "paired anew");
    testing::RefusingPort second_gateway;  // the newer pairing's gateway: down, so that link keeps trying
    LinkRig rig;
    TestGateway first([&](GatewayConn& conn) {
      if (conn.index > 0) return;
      conn.challenge();
      first.notes().push("hello");
      first.commands().pop();
      conn.ready();
      read_until_closed(conn);
    });
    rig.pair_with(first.url(), "desk-01", /*paired=*/false);
    auto [reporter, receiver] = FirstOutcomeChannel::create();
    rig.start_in_slot("tok_1", std::move(reporter));
    ASSERT_EQ(first.notes().pop().value_or(""), "hello");

    // What the page commands do: drop the old handle first, then change the record.
    replace_link(*rig.slot, std::nullopt);
    if (forget) {
      rig.state->link_generation.fetch_add(1);
      forget_device(*rig.state);
    } else {
      (void)update_identity(*rig.state, [&](DeviceIdentity& r) {
        r.device_id = "desk-02";
        r.gateway_url = second_gateway.url();
        r.paired = false;
      });
      replace_link(*rig.slot, rig.start("tok_2"));
    }
    first.commands().push("ready");

    // The old link still finishes its handshake, notices it was stopped and ends.
    auto end = rig.events.pop_until(
        [](const LinkEvent& e) { return e.kind == LinkEvent::Kind::attempt_ended && e.generation == 1; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::stop);
    EXPECT_TRUE(end->established);
    const DeviceIdentity record = snapshot_identity(*rig.state);
    EXPECT_FALSE(record.paired);
    EXPECT_EQ(load_identity(rig.state->data_folder), record);
    if (forget) {
      EXPECT_EQ(record, DeviceIdentity{});
      EXPECT_FALSE(std::filesystem::exists(rig.state->data_folder / "device.json"));
    } else {
      EXPECT_EQ(record.device_id, "desk-02");
    }
    // Nobody hears "connected" from it: its pairing command reads "stopped".
    ASSERT_TRUE(rig.events.pop_until(
        [](const LinkEvent& e) { return e.kind == LinkEvent::Kind::task_ended && e.generation == 1; }));
    const std::optional<FirstOutcome> heard = rig.heard_now(receiver);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->kind, FirstOutcome::Kind::closed);
  }
}

TEST(LinkLimits, AWriteOfTheLargestContentIsAnsweredAndALargerMessageIsRefusedWith1009) {
  LinkRig rig;
  RequestSigner signer;
  const std::string path = (rig.home() / "largest.txt").string();
  // Every byte escapes to six in the message: the largest message a write can need.
  const std::string content(kMaxWriteContentBytes, '\x01');
  const std::string request = signer.request("w1", "write", core::json::object{{"path", path}, {"content", content}});
  ASSERT_GT(request.size(), 6 * kMaxWriteContentBytes);
  ASSERT_LE(request.size(), kMaxIncomingMessageBytes);
  TestGateway gateway([&](GatewayConn& conn) {
    if (conn.index > 0) {
      gateway.notes().push("reconnected");
      return read_until_closed(conn), void();
    }
    conn.accept_device();
    conn.send_text(request);
    ServerFrame answer = conn.read();
    gateway.notes().push(answer.text);
    conn.send_text(std::string(kMaxIncomingMessageBytes + 1, ' '));
    auto code = read_until_closed(conn);
    gateway.notes().push(code ? std::to_string(*code) : "none");
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  const auto answer = parse_object(gateway.notes().pop().value_or("{}"));
  EXPECT_EQ(answer.at("ok"), true) << core::json::canonical_json(answer);
  EXPECT_EQ(std::filesystem::file_size(path), kMaxWriteContentBytes);
  EXPECT_EQ(gateway.notes().pop().value_or(""), "1009");
  auto end = rig.next_attempt_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, LinkOutcome::retry);
  ASSERT_TRUE(rig.clock->expire_timer_of(500ms));
  EXPECT_EQ(gateway.notes().pop().value_or(""), "reconnected");
}

#ifndef _WIN32
// Stopping the link (what forgetting does) or a revoke must end a running command at once, not after
// the gateway answers the closing frame: here it never does, and the clock does not move.
TEST(LinkEnd, StopAndRevokeEndARunningCommandAtOnceWhileTheGatewayStaysSilent) {
  for (const bool revoke : {false, true}) {
    SCOPED_TRACE(revoke ? "revoke" : "stop");
    LinkRig rig;
    RequestSigner signer;
    const std::string fifo = (rig.home() / "pid.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string command = "echo $$ > '" + fifo + "'; exec sleep 30";
    TestGateway gateway([&](GatewayConn& conn) {
      conn.accept_device();
      conn.send_text(signer.request("x1", "exec", core::json::object{{"command", command}}));
      if (gateway.commands().pop().value_or("") == "revoke") conn.send_text(R"({"t":"revoke"})");
      conn.stay_silent();
    });
    rig.pair_with(gateway.url());
    rig.start_in_slot();

    const int fd = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    pollfd readable{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30000), 1);
    char digits[32] = {};
    ASSERT_GT(::read(fd, digits, sizeof digits - 1), 0);
    ::close(fd);
    const pid_t pid = static_cast<pid_t>(std::atol(digits));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, 0), 0);

    if (revoke) {
      gateway.commands().push("revoke");
    } else {
      gateway.commands().push("stop");
      replace_link(*rig.slot, std::nullopt);
    }
    EXPECT_TRUE(
        rig.lines.pop_until([](const std::string& l) { return l.starts_with("device req x1 exec failed: error"); }));
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    auto decided = rig.next_decision();
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->outcome, revoke ? LinkOutcome::revoked : LinkOutcome::stop);
    if (revoke) {
      // The pairing is gone while the closing frame still waits for its answer.
      EXPECT_EQ(snapshot_identity(*rig.state), DeviceIdentity{});
      EXPECT_EQ(rig.store->size(), 0u);
    }
    for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
    ASSERT_TRUE(rig.clock->expire_timer_of(20s));
    EXPECT_TRUE(rig.wait_task_end());
  }
}
#endif

#ifdef __linux__
// Sanitizers keep shadow memory and quarantine freed blocks, so resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif
constexpr std::size_t kFewMiB = std::size_t{8} << 20;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A protocol whose every answer is large, so that a gateway that stops reading soon has the device's
// writes stuck. A revoke is still a revoke.
class LoudProtocol final : public ExchangeProtocol {
 public:
  ProtocolVerdict on_text(std::string_view text) override {
    if (text == R"({"t":"revoke"})") return {ProtocolVerdict::Kind::revoked, {}};
    return {ProtocolVerdict::Kind::reply, std::string(1 << 20, 'r')};
  }
  void forget(std::string_view) override {}
  void cancel_all() override {}
};

// The gateway stops reading while the device has much to write, then floods 1 MiB frames: the device
// stops reading too (memory stays flat), and the stuck write ends the connection, either at the write
// limit or, when that is long, by the idle rule, whose watchdog a stuck write cannot hold up.
TEST(LinkBackPressure, AGatewayThatStopsReadingIsLeftAndItsFloodStaysUnread) {
  struct Case {
    const char* name;
    SteadyDuration write_limit, keepalive, idle;
    SteadyDuration step;  // how the clock moves until the connection ends
  };
  const Case cases[] = {
      {"write limit", 7s, 1h, 2h, 7s},
      {"idle rule", 2h, 20s, 70s, 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig([](const std::shared_ptr<DeviceState>&, const std::string&, protocol::OutboundSender) {
      return std::unique_ptr<ExchangeProtocol>(new LoudProtocol);
    });
    rig.env().timings.write_limit = c.write_limit;
    rig.env().timings.keepalive_interval = c.keepalive;
    rig.env().timings.idle_limit = c.idle;
    testing::Mailbox<std::string> happenings;
    rig.env().observer = [&](const LinkEvent& e) {
      if (e.kind == LinkEvent::Kind::reading_held) happenings.push("held");
      rig.events.push(e);
    };
    std::atomic<std::size_t> most_grown{0};
    std::atomic<std::size_t> start{0};  // resident bytes once the link is up, before any load
    TestGateway gateway(
        [&](GatewayConn& conn) {
          if (conn.index > 0) {
            gateway.notes().push("reconnected");
            return read_until_closed(conn), void();
          }
          conn.accept_device();
          start = resident_bytes();
          for (int i = 0; i < 32; ++i) conn.send_text("say something long");  // 32 MiB to answer, never read
          const int sent = conn.flood(1 << 20, 64, [&](int) {
            const std::size_t now = resident_bytes();
            if (now > start && now - start > most_grown.load()) most_grown = now - start;
          });
          happenings.push("flood ended after " + std::to_string(sent));
        },
        {.tight_buffers = true});
    rig.pair_with(gateway.url());
    rig.start_in_slot();

    auto first = happenings.pop();
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, "held") << "the device kept reading: " << *first << ", grew by " << most_grown.load();
    const std::size_t held = resident_bytes();
    const std::size_t grown_when_held = held > start ? held - start : 0;
    if (kResidentMemoryIsMeaningful) {
      EXPECT_LT(grown_when_held, kFewMiB);
    }

    // Moves the clock until the connection is left. A step can land while the device is only behind,
    // not yet stuck; it then changes nothing and the next step comes.
    bool left = false;
    for (int i = 0; i < 64 && !left; ++i) {
      auto remaining = rig.clock->wait_for_timer([&](SteadyDuration d) { return d == c.step || d <= 1s; });
      ASSERT_TRUE(remaining);
      left = *remaining <= 1s;  // the back-off after the connection ended
      if (!left) rig.clock->advance(c.step);
    }
    auto end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
    EXPECT_TRUE(end->established);
    EXPECT_TRUE(happenings.pop_until([](const std::string& h) { return h.starts_with("flood ended"); }));
    if (kResidentMemoryIsMeaningful) {
      EXPECT_LT(most_grown.load(), kFewMiB);
    }
    RecordProperty(std::string("grown_bytes_") + (c.write_limit == 7s ? "write" : "idle"),
                   std::to_string(std::max(grown_when_held, most_grown.load())));
    rig.clock->advance(1s);
    EXPECT_EQ(gateway.notes().pop().value_or(""), "reconnected");
  }
}

ExchangeProtocolFactory loud_protocol() {
  return [](const std::shared_ptr<DeviceState>&, const std::string&, protocol::OutboundSender) {
    return std::unique_ptr<ExchangeProtocol>(new LoudProtocol);
  };
}

// The write limit judges progress, not the whole frame: on real time with the limit at 2 s, a gateway
// reading at 128 KiB/s takes a 1 MiB answer in about 8 s and the link stays up, while one that reads
// nothing at all is still left at the limit.
TEST(LinkWriteLimit, ASlowReaderGetsAWholeLargeAnswerAndOneThatReadsNothingIsLeft) {
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "reads slowly" : "reads nothing");
    LinkRig rig(loud_protocol());
    rig.env().clock = system_clock();
    rig.env().timings.write_limit = 2s;
    TestGateway gateway(
        [&](GatewayConn& conn) {
          if (conn.index > 0) return read_until_closed(conn), void();
          conn.accept_device();
          conn.send_text("say something long");
          if (reads) {
            const auto size = conn.read_slowly(128 * 1024);
            gateway.notes().push(size ? std::to_string(*size) : "failed");
            read_until_closed(conn);
          } else {
            (void)gateway.commands().pop();  // holds the connection, reading nothing
          }
        },
        {.tight_buffers = true});
    rig.pair_with(gateway.url());
    rig.start_in_slot();
    if (reads) {
      EXPECT_EQ(gateway.notes().pop().value_or(""), std::to_string(1 << 20));
      for (const auto& e : rig.events.snapshot()) EXPECT_NE(e.kind, LinkEvent::Kind::attempt_ended);
      EXPECT_EQ(gateway.accepted(), 1);
      EXPECT_TRUE(rig.state->connected.load());
      replace_link(*rig.slot, std::nullopt);
      EXPECT_TRUE(rig.wait_task_end());
    } else {
      auto end = rig.next_attempt_end();
      ASSERT_TRUE(end);
      EXPECT_EQ(end->outcome, LinkOutcome::retry);
      EXPECT_TRUE(end->established);
      EXPECT_TRUE(rig.wait_line("device connection lost: the gateway took nothing written for 2 s"));
      gateway.commands().push("done");
    }
  }
}

// A revoke read but left unread behind answers the gateway is slow to take, then a close 1000: the
// revoke is acted on first, so the pairing ends and the device does not come back.
TEST(LinkBackPressure, ARevokeHeldUnreadBeforeACloseStillEndsThePairing) {
  LinkRig rig(loud_protocol());
  testing::Mailbox<std::string> held;
  rig.env().observer = [&](const LinkEvent& e) {
    if (e.kind == LinkEvent::Kind::reading_held) held.push("held");
    rig.events.push(e);
  };
  TestGateway gateway(
      [&](GatewayConn& conn) {
        if (conn.index > 0) {
          gateway.notes().push("reconnected");
          return read_until_closed(conn), void();
        }
        conn.accept_device();
        // Two answers being written, the third request and the revoke unread behind them.
        for (int i = 0; i < 3; ++i) conn.send_text("say something long");
        conn.send_text(R"({"t":"revoke"})");
        (void)gateway.commands().pop();
        conn.close(1000, testing::AfterClose::silent);  // and now reads everything
      },
      {.tight_buffers = true});
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(held.pop());
  gateway.commands().push("close");
  auto decided = rig.next_decision();
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->outcome, LinkOutcome::revoked);
  EXPECT_TRUE(rig.wait_line("device pairing ended by the gateway"));
  EXPECT_EQ(snapshot_identity(*rig.state), DeviceIdentity{});
  EXPECT_EQ(rig.store->size(), 0u);
  ASSERT_TRUE(rig.clock->expire_timer_of(20s));  // the silent gateway's closing wait
  EXPECT_TRUE(rig.wait_task_end());
  EXPECT_EQ(gateway.accepted(), 1);
}

// Faults of a gateway that used to end the connection without a word: each now says what it was.
TEST(LinkLines, GatewayFaultsThatEndTheConnectionAreNamed) {
  struct Case {
    const char* name;
    std::string extension_answer;
    std::function<void(GatewayConn&)> fault;
    const char* line;
  };
  const Case cases[] = {
      {"an extension the device never offered",
       "permessage-deflate",
       {},
       "device gateway unreachable: the gateway chose an extension the device did not offer"},
      // The first frame of a deflate bomb: compressed, which was never agreed on.
      {"a compressed frame", "",
       [](GatewayConn& conn) {
         conn.write_raw(std::string("\xc1\x05") + std::string("\x01\x02\x03\x04\x05", 5));
         read_until_closed(conn);
       },
       "device connection lost: The WebSocket frame contained illegal reserved bits"},
      {"a TLS close in the middle of a frame", "",
       [](GatewayConn& conn) {
         conn.write_raw(std::string("\x81\x7e\x10\x00", 4) + std::string(100, 'x'));  // 4096 announced
         conn.end_tls();
         char byte;
         while (::recv(boost::beast::get_lowest_layer(*conn.stream).native_handle(), &byte, 1, 0) > 0) {
         }
       },
       "device connection lost: the gateway ended the stream without a close frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    TestGateway gateway(
        [&](GatewayConn& conn) {
          if (conn.index > 0) return read_until_closed(conn), void();
          conn.accept_device();
          if (c.fault) c.fault(conn);
        },
        {.extension_answer = c.extension_answer});
    rig.pair_with(gateway.url());
    rig.start_in_slot();
    auto end = rig.next_attempt_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->outcome, LinkOutcome::retry);
    const auto lines = rig.lines.snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
  }
}

// The link's socket is made close-on-exec: a process started while the link is up does not get it.
TEST(LinkSocket, IsNotInheritedByChildProcesses) {
  LinkRig rig;
  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    read_until_closed(conn);
  });
  rig.pair_with(gateway.url());
  rig.start_in_slot();
  ASSERT_TRUE(rig.wait_line("device connected"));

  // The device's end of the link: the socket whose peer is the gateway's port.
  int link_fd = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == gateway.port()) link_fd = fd;
  }
  ASSERT_GE(link_fd, 0);
  EXPECT_NE(::fcntl(link_fd, F_GETFD) & FD_CLOEXEC, 0);
  const std::string link_socket = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(link_fd));

  pid_t child = 0;
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_program, nullptr, nullptr, argv, environ), 0);
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
    std::error_code ec;
    held.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(held.empty());
  for (const auto& target : held) EXPECT_NE(target, link_socket);
}
#endif

}  // namespace
}  // namespace tovek::device::client
