// The page's device commands against a real link, a real TLS gateway on 127.0.0.1 and the hand-moved
// clock of the link tests.
#include "device/commands/device_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/json/serialize.hpp>

#include "core/json.h"
#include "device/client/link_rig.h"
#include "device/client/test_gateway.h"

namespace tovek::device {
namespace {

using namespace std::chrono_literals;
using client::FirstOutcome;
using client::FirstOutcomeChannel;
using client::LinkEvent;
using client::LinkOutcome;
using client::SteadyDuration;
using client::testing::GatewayConn;
using client::testing::LinkRig;
using client::testing::Mailbox;
using client::testing::ServerFrame;
using client::testing::TestGateway;

void read_until_closed(GatewayConn& conn) {
  while (conn.read().kind != ServerFrame::Kind::closed) {
  }
}

// A registration over the rig's state and a slot of its own.
struct Agent {
  explicit Agent(LinkRig& rig) {
    rig.slot = std::make_shared<client::LinkSlot>(rig.shared_env());
    registration.state = rig.state;
    registration.link_slot = rig.slot;
  }

  // Starts a command on the device runtime; its result arrives in the returned mailbox.
  std::shared_ptr<Mailbox<CommandResult>> start(boost::asio::awaitable<CommandResult> body) {
    auto done = std::make_shared<Mailbox<CommandResult>>();
    run_device_command(&registration, std::move(body), [done](CommandResult r) { done->push(std::move(r)); });
    return done;
  }
  CommandResult run(boost::asio::awaitable<CommandResult> body) {
    auto result = start(std::move(body))->pop();
    EXPECT_TRUE(result.has_value());
    return result.value_or(CommandResult::resolve("no answer"));
  }

  DeviceRegistration registration;
};

std::string text_of(const CommandResult& result) {
  return result.resolved ? boost::json::serialize(result.value) : "rejected: " + std::string(to_text(result.rejection));
}

std::optional<core::json::value> device_file(const LinkRig& rig) {
  std::ifstream in(rig.state->data_folder / "device.json");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = core::json::parse_strict(text.str());
  EXPECT_TRUE(parsed.has_value()) << text.str();
  return parsed ? std::optional<core::json::value>(*parsed) : std::nullopt;
}

TEST(DeviceCommands, WithoutARegistrationEveryCommandIsUnsupported) {
  boost::asio::io_context io;
  std::vector<CommandResult> results;
  auto collect = [&](std::exception_ptr, CommandResult r) { results.push_back(std::move(r)); };
  boost::asio::co_spawn(io, device_info(nullptr), collect);
  boost::asio::co_spawn(io, device_complete(nullptr, "desk-01", "tok", "wss://gw.example/"), collect);
  boost::asio::co_spawn(io, device_set_paused(nullptr, true), collect);
  boost::asio::co_spawn(io, device_forget(nullptr), collect);
  io.run();
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) EXPECT_EQ(text_of(r), "rejected: device_unsupported");
  const auto paused = set_paused(nullptr, true);
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(to_text(paused.error()), "device_unsupported");
}

TEST(DeviceComplete, InputRules) {
  const std::string id100(100, 'a'), token200(200, 'b');
  EXPECT_TRUE(is_valid_device_id(id100));
  EXPECT_TRUE(is_valid_device_id("Desk_01-x"));
  EXPECT_TRUE(is_valid_pairing_token(token200));
  for (const std::string& bad : {std::string(101, 'a'), std::string(), std::string("desk.01"), std::string("desk 01"),
                                 std::string("d\xC3\xA9sk")}) {
    EXPECT_FALSE(is_valid_device_id(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_pairing_token(std::string(201, 'b')));
  EXPECT_FALSE(is_valid_pairing_token(""));

  struct Case {
    std::string input;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  wss://GW.Example.COM/device \n", "wss://gw.example.com/device"},
      {"\u00A0wss://gw.example.com/device\u00A0", "wss://gw.example.com/device"},
      {"\u3000wss://gw.example.com/\u2028", "wss://gw.example.com/"},
      {"wss://gw.example.com:443", "wss://gw.example.com/"},
      {"wss://gw.example.com:8443/d?x=1", "wss://gw.example.com:8443/d?x=1"},
      {"WSS://gw.example.com/", "wss://gw.example.com/"},
      {"https://gw.example.com/", std::nullopt},
      {"ws://gw.example.com/", std::nullopt},
      {"wss://user:pw@gw.example.com/", std::nullopt},
      {"wss://user@gw.example.com/", std::nullopt},
      {"wss://gw.example.com/#frag", std::nullopt},
      {"wss://gw.example.com/#", std::nullopt},
      {"/device", std::nullopt},
      {"wss:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_gateway_url(c.input), c.stored) << c.input;
}

TEST(DeviceComplete, BadInputChangesNothing) {
  LinkRig rig;
  Agent agent(rig);
  const auto before = snapshot_identity(*rig.state);
  struct Case {
    std::string id, token, url, error;
  };
  const Case cases[] = {
      {"desk.01", "tok", "wss://gw.example.com/", "invalid_input"},
      {"desk-01", std::string(201, 't'), "wss://gw.example.com/", "invalid_input"},
      {"desk-01", "tok", "https://gw.example.com/", "invalid_gateway"},
  };
  for (const auto& c : cases) {
    auto result = agent.run(device_complete(&agent.registration, c.id, c.token, c.url));
    EXPECT_EQ(text_of(result), R"({"ok":false,"error":")" + c.error + "\"}");
  }
  EXPECT_EQ(snapshot_identity(*rig.state), before);
  EXPECT_FALSE(rig.slot->holds_link());
  EXPECT_EQ(rig.store->size(), 0u);  // not even a key
}

TEST(DeviceComplete, ResolvesWithTheNewLinksFirstOutcome) {
  using client::testing::AfterClose;
  struct Case {
    std::optional<std::uint16_t> close_code;  // nullopt: ready
    std::string result;
    AfterClose after = AfterClose::answer_awaited;
  };
  // However the gateway's side ends after its close frame, the command hears the code at once; a
  // gateway that then goes silent must not turn it into "timeout".
  const Case cases[] = {
      {std::nullopt, R"({"ok":true})"},
      {4401, R"({"ok":false,"error":"unauthorized"})"},
      {4403, R"({"ok":false,"error":"feature_off"})"},
      {4409, R"({"ok":false,"error":"replaced"})"},
      {4401, R"({"ok":false,"error":"unauthorized"})", AfterClose::cut_after_answer},
      {4401, R"({"ok":false,"error":"unauthorized"})", AfterClose::silent},
      {4409, R"({"ok":false,"error":"replaced"})", AfterClose::silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result + " after close " + std::to_string(static_cast<int>(c.after)));
    LinkRig rig;
    Agent agent(rig);
    TestGateway gateway([&](GatewayConn& conn) {
      gateway.notes().push(conn.challenge());
      if (c.close_code) {
        conn.close(c.close_code, c.after);
        return;
      }
      conn.ready();
      read_until_closed(conn);
    });
    auto result = agent.run(device_complete(&agent.registration, "desk-01", "tok_1", "  " + gateway.url() + " "));
    EXPECT_EQ(text_of(result), c.result);
    const auto hello = core::json::parse_strict(gateway.notes().pop().value_or(""));
    ASSERT_TRUE(hello && hello->is_object());
    EXPECT_EQ(hello->as_object().at("pairingToken"), "tok_1");

    const DeviceIdentity record = snapshot_identity(*rig.state);
    EXPECT_TRUE(record.public_key);  // the key stays in every case
    if (!c.close_code) {
      EXPECT_TRUE(record.paired);
      EXPECT_EQ(record.device_id, "desk-01");
      EXPECT_EQ(record.gateway_url, gateway.url());
      EXPECT_TRUE(rig.state->connected.load());
    } else if (*c.close_code == 4401) {
      EXPECT_FALSE(record.device_id);  // a refused first pairing keeps only the key
      EXPECT_FALSE(record.gateway_url);
      EXPECT_FALSE(record.paired);
    } else {
      EXPECT_FALSE(record.paired);
      EXPECT_EQ(record.device_id, "desk-01");
    }
    // The token is never stored.
    std::ifstream in(rig.state->data_folder / "device.json");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str().find("tok_1"), std::string::npos);
  }
}

TEST(DeviceComplete, AnUnreachableGatewayTimesOutWhileTheLinkKeepsTrying) {
  client::testing::RefusingPort refusing;  // outlives the link
  LinkRig rig;
  Agent agent(rig);
  const std::string url = refusing.url();
  auto done = agent.start(device_complete(&agent.registration, "desk-01", "tok_1", url));
  ASSERT_TRUE(rig.lines.pop_until([](const std::string& l) { return l.starts_with("device gateway unreachable: "); }));
  // The link waits out its back-off; the command still waits for its 20 s.
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 500ms; }));
  EXPECT_FALSE(done->pop(0s));
  ASSERT_TRUE(rig.clock->expire_timer_of(20s));
  auto result = done->pop();
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), R"({"ok":false,"error":"timeout"})");

  const DeviceIdentity record = snapshot_identity(*rig.state);
  EXPECT_EQ(record.device_id, "desk-01");
  EXPECT_EQ(record.gateway_url, url);
  EXPECT_FALSE(record.paired);
  EXPECT_TRUE(rig.slot->holds_link());
  EXPECT_TRUE(rig.lines.pop_until([](const std::string& l) { return l.starts_with("device gateway unreachable: "); }));
}

TEST(DeviceComplete, ASecondPairingStopsTheFirstWhichThenEndsAsStopped) {
  client::testing::RefusingPort refusing;  // outlives the link
  LinkRig rig;
  Agent agent(rig);
  const std::string down = refusing.url();
  auto first = agent.start(device_complete(&agent.registration, "desk-01", "tok_1", down));
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 500ms; }));

  TestGateway gateway([&](GatewayConn& conn) {
    conn.accept_device();
    read_until_closed(conn);
  });
  auto second = agent.run(device_complete(&agent.registration, "desk-02", "tok_2", gateway.url()));
  EXPECT_EQ(text_of(second), R"({"ok":true})");
  auto stopped = first->pop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(text_of(*stopped), R"({"ok":false,"error":"stopped"})");
  EXPECT_EQ(snapshot_identity(*rig.state).device_id, "desk-02");
}

TEST(DeviceForget, DuringTheBackOffEndsTheLinkAtOnceWithoutAReport) {
  client::testing::RefusingPort refusing;  // outlives the link
  LinkRig rig;
  Agent agent(rig);
  rig.pair_with(refusing.url(), "desk-01", /*paired=*/false);
  auto [reporter, receiver] = FirstOutcomeChannel::create();
  client::replace_link(*rig.slot, rig.start("tok_1", std::move(reporter)));
  ASSERT_TRUE(rig.clock->wait_for_timer([](SteadyDuration d) { return d == 500ms; }));

  EXPECT_EQ(text_of(agent.run(device_forget(&agent.registration))), "null");
  ASSERT_TRUE(rig.wait_task_end());  // without moving the clock
  const std::optional<FirstOutcome> heard = rig.heard_now(receiver);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->kind, FirstOutcome::Kind::closed);
  EXPECT_FALSE(device_file(rig));
  EXPECT_EQ(rig.store->size(), 0u);
}

TEST(DeviceInfo, CreatesTheKeyOnFirstUseAndDescribesTheDevice) {
  LinkRig rig;
  Agent agent(rig);
  auto first = agent.run(device_info(&agent.registration));
  ASSERT_TRUE(first.resolved) << to_text(first.rejection);
  const auto& info = first.value.as_object();
  std::vector<std::string> keys;
  for (const auto& member : info) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "paired", "deviceId", "paused", "connected", "publicKey",
                                            "keyId", "hostname", "os", "arch", "appVersion"}));
  EXPECT_EQ(info.at("supported"), true);
  EXPECT_EQ(info.at("paired"), false);
  EXPECT_TRUE(info.at("deviceId").is_null());
  EXPECT_EQ(info.at("hostname"), "test-host");
  EXPECT_EQ(info.at("appVersion"), "1.2.3");
  EXPECT_EQ(info.at("publicKey").as_string(), *snapshot_identity(*rig.state).public_key);

  auto second = agent.run(device_info(&agent.registration));
  EXPECT_EQ(second.value.as_object().at("publicKey"), info.at("publicKey"));
  EXPECT_EQ(second.value.as_object().at("keyId"), info.at("keyId"));
  EXPECT_EQ(rig.store->size(), 1u);
}

TEST(DevicePause, IsKeptThroughForgettingAndReachesTheTrayMark) {
  LinkRig rig;
  Agent agent(rig);
  Mailbox<bool> marks;
  set_pause_mark_hook([&](bool paused) { marks.push(paused); });
  rig.pair_with("wss://gw.example.com/");

  EXPECT_EQ(text_of(agent.run(device_set_paused(&agent.registration, true))), "null");
  EXPECT_TRUE(rig.state->paused.load());
  EXPECT_EQ(marks.pop(), true);
  EXPECT_EQ(text_of(agent.run(device_forget(&agent.registration))), "null");
  set_pause_mark_hook({});

  const auto file = device_file(rig);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (core::json::object{{"publicKey", nullptr},
                                       {"keyId", nullptr},
                                       {"keyStore", nullptr},
                                       {"deviceId", nullptr},
                                       {"gatewayUrl", nullptr},
                                       {"paired", false},
                                       {"paused", true}}));
  EXPECT_EQ(rig.store->size(), 0u);
}

TEST(DeviceForget, ANeverPairedComputerLeavesNoRecord) {
  LinkRig rig;
  Agent agent(rig);
  EXPECT_EQ(text_of(agent.run(device_forget(&agent.registration))), "null");
  EXPECT_FALSE(device_file(rig));
  EXPECT_FALSE(rig.state->connected.load());
}

}  // namespace
}  // namespace tovek::device
