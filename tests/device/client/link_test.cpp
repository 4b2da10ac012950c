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

}  // namespace
}  // namespace tovek::device::client
