// docs/protocol.md against the device: every figure it gives gateway developers is the program's own,
// and the messages it shows are the ones the device sends and reads.
#include <gtest/gtest.h>

#include "device/client/connection.h"
#include "device/client/exchange.h"
#include "device/client/handshake_messages.h"
#include "device/client/link_connection.h"
#include "device/client/timings.h"
#include "device/ops/exec_request.h"
#include "device/ops/file_request.h"
#include "device/ops/output_capture.h"
#include "device/protocol/in_flight_registry.h"
#include "device/protocol/request_checks.h"
#include "device/protocol/response.h"
#include "device/replay_cache.h"
#include "protocol_doc.h"

#include <boost/json/serialize.hpp>

namespace tovek::device::client {
namespace {

using namespace std::chrono;

std::uint64_t in_s(SteadyDuration d) { return static_cast<std::uint64_t>(duration_cast<seconds>(d).count()); }
std::uint64_t in_ms(SteadyDuration d) { return static_cast<std::uint64_t>(duration_cast<milliseconds>(d).count()); }

TEST(ProtocolDocument, EveryFigureIsTheProgramsOwn) {
  const std::string doc = protocol_doc::text();
  ASSERT_FALSE(doc.empty()) << "docs/protocol.md not found under TOVEK_SOURCE_DIR";
  const LinkTimings t;
  const boost::json::value huge_timeout(100000);
  const std::map<std::string, std::uint64_t> program = {
      {"connect_limit_s", in_s(t.connect_limit)},
      {"handshake_wait_s", in_s(t.handshake_wait_limit)},
      {"nonce_max_bytes", kMaxNonceBytes},
      {"keepalive_interval_s", in_s(t.keepalive_interval)},
      {"idle_limit_s", in_s(t.idle_limit)},
      {"write_limit_s", in_s(t.write_limit)},
      {"closing_wait_s", in_s(t.closing_wait_limit)},
      {"feature_off_wait_s", in_s(t.feature_off_wait)},
      {"backoff_unit_ms", in_ms(t.backoff_unit)},
      {"backoff_cap_ms", in_ms(backoff_delay(16, 0, t.backoff_unit))},
      {"incoming_message_max_bytes", kMaxIncomingMessageBytes},
      {"unread_frames_max", LinkConnection::kMaxUnreadFrames},
      {"pending_writes_max", kMaxPendingWrites},
      {"response_max_bytes", protocol::kMaxResponseBytes},
      {"in_flight_max", protocol::InFlightRegistry::kCapacity},
      {"request_lifetime_max_ms", protocol::kMaxRequestLifetimeMs},
      {"replay_ids_kept", ReplayCache::kDefaultCapacity},
      {"write_content_max_bytes", ops::kWriteLimit},
      {"read_default_max_bytes", ops::kReadLimit},
      {"output_kept_bytes", ops::OutputCapture::kLimit},
      {"exec_timeout_default_s", static_cast<std::uint64_t>(ops::clamp_timeout_sec(nullptr))},
      {"exec_timeout_max_s", static_cast<std::uint64_t>(ops::clamp_timeout_sec(&huge_timeout))},
  };
  EXPECT_EQ(protocol_doc::figures(doc), program);
  EXPECT_EQ(kMaxWriteContentBytes, ops::kWriteLimit);
}

TEST(ProtocolDocument, TheMessagesShownAreTheDevicesOwn) {
  const auto examples = protocol_doc::examples(protocol_doc::text());
  EXPECT_EQ(examples.count("not json"), 0u);
  // Each is written as the device writes JSON: canonical.
  for (const auto& [type, example] : examples) {
    EXPECT_EQ(core::json::canonical_json(example), boost::json::serialize(example)) << type;
  }

  ASSERT_EQ(examples.count("challenge"), 1u);
  const auto& challenge = examples.find("challenge")->second;
  EXPECT_EQ(parse_challenge(boost::json::serialize(challenge)), std::string(challenge.at("nonce").as_string()));

  ASSERT_EQ(examples.count("hello"), 1u);
  const auto& hello = examples.find("hello")->second;
  HelloFields fields;
  fields.pairing_token = "pt";
  const auto ours = core::json::parse_strict(hello_text(fields));
  ASSERT_TRUE(ours);
  EXPECT_EQ(protocol_doc::keys(hello), protocol_doc::keys(ours->as_object()));
  EXPECT_EQ(hello.at("caps"), ours->as_object().at("caps"));

  ASSERT_EQ(examples.count("ready"), 1u);
  EXPECT_TRUE(is_ready(boost::json::serialize(examples.find("ready")->second)));
  ASSERT_EQ(examples.count("state"), 1u);
  EXPECT_EQ(boost::json::serialize(examples.find("state")->second), paused_notice(true));

  ASSERT_EQ(examples.count("res"), 2u);
  auto res = examples.equal_range("res");
  const auto& success = res.first->second;
  const auto& failure = std::next(res.first)->second;
  EXPECT_EQ(protocol_doc::keys(success), (std::vector<std::string>{"id", "ok", "result", "t"}));
  const auto result = ops::exec_result(0, {"Linux\n", 6, false}, {"", 0, false}, 4);
  EXPECT_EQ(success.at("result"), result);
  EXPECT_EQ(boost::json::serialize(failure), protocol::failure_response("req-0001", "bad_sig", "device_mismatch"));
  for (const char* type : {"req", "cancel", "revoke"}) EXPECT_EQ(examples.count(type), 1u) << type;
}

}  // namespace
}  // namespace tovek::device::client
