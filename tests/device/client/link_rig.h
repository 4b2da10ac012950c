// The device side of the link tests: a runtime with a blocking pool, a hand-moved clock, a device
// state in a temporary folder with an in-memory credential store, and what the link says and does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/crypto.h"
#include "core/diagnostics.h"
#include "device/client/link.h"
#include "device/client/mailbox.h"
#include "device/client/manual_clock.h"
#include "device/client/memory_secret_store.h"
#include "device/device_state.h"
#include "device/key_operations.h"
#include "platform/secret_store.h"
#include "test_material.h"

namespace tovek::device::client::testing {

class LinkRig {
 public:
  explicit LinkRig(ExchangeProtocolFactory protocol = {}) {
    const char* root = std::getenv("TOVEK_SESSION_ROOT");
    folder_ = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
              ("link-" + core::random_hex(6));
    std::filesystem::create_directories(folder_ / "home");
    core::set_diagnostics_sink([this](std::string_view line) { lines.push(std::string(line)); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });

    LinkEnv e;
    e.runtime = io.get_executor();
    e.blocking = pool.get_executor();
    e.clock = clock;
    // Longer than any single step a test moves the clock by, so that a frame still in flight while the
    // clock jumps is not taken for one the gateway stopped reading. Tests of the limit set their own.
    e.timings.write_limit = std::chrono::seconds(45);
    e.random = [this] { return random_value.load(); };
    e.protocol = std::move(protocol);
    e.observer = [this](const LinkEvent& event) { events.push(event); };
    e.trust_anchors_pem = test_material::text("ca.pem");  // the test gateway's CA, whatever the build profile
    env_ = e;

    store = std::make_shared<MemorySecretStore>();
    DeviceStateConfig config;
    config.data_folder = folder_ / "data";
    config.home = folder_ / "home";
    config.version = "1.2.3";
    config.hostname = "test-host";
    config.key_stores = KeyStores{.secret_store = store,
                                  .secret_store_kind = KeyStoreKind::secret_service,
                                  .key_protector = nullptr,
                                  .service_name = "com.tovek.test.device",
                                  .entropy = "test"};
    const std::string signer = test_material::signer_public_key();  // the tests' own signer, not the build's
    const std::string_view signer_texts[] = {signer};
    config.request_signer_keys = RequestSignerKeys::from_texts(signer_texts);
    state = create_device_state(std::move(config));
  }

  ~LinkRig() {
    work_.reset();
    // Links still running are told to stop; give their tasks the chance to finish.
    slot.reset();
    io.stop();
    for (auto& t : threads_) t.join();
    pool.join();
    core::set_diagnostics_sink({});
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path home() const { return folder_ / "home"; }

  // The link environment; tests may change it before the first start.
  LinkEnv& env() { return env_; }
  std::shared_ptr<const LinkEnv> shared_env() {
    if (!frozen_) frozen_ = std::make_shared<const LinkEnv>(complete_env(env_));
    return frozen_;
  }

  // A key, and the record paired (or pairing) with `url`.
  PublicKeyTexts pair_with(const std::string& url, const std::string& device_id = "desk-01", bool paired = true) {
    auto key = ensure_device_key(*state);
    EXPECT_TRUE(key.has_value());
    (void)update_identity(*state, [&](DeviceIdentity& r) {
      r.device_id = device_id;
      r.gateway_url = url;
      r.paired = paired;
    });
    return key.value_or(PublicKeyTexts{});
  }

  LinkHandle start(std::optional<std::string> token = std::nullopt,
                   std::optional<FirstOutcomeReporter> reporter = std::nullopt) {
    return start_link(shared_env(), state, std::move(token), std::move(reporter));
  }

  // Starts a link and keeps its handle in the rig's slot.
  void start_in_slot(std::optional<std::string> token = std::nullopt,
                     std::optional<FirstOutcomeReporter> reporter = std::nullopt) {
    if (!slot) slot = std::make_shared<LinkSlot>(shared_env());
    replace_link(*slot, start(std::move(token), std::move(reporter)));
  }

  // The next event of a given kind.
  std::optional<LinkEvent> next_event(LinkEvent::Kind kind) {
    return events.pop_until([kind](const LinkEvent& e) { return e.kind == kind; });
  }
  std::optional<LinkEvent> next_attempt_end() { return next_event(LinkEvent::Kind::attempt_ended); }
  std::optional<LinkEvent> next_decision() { return next_event(LinkEvent::Kind::outcome_decided); }
  bool wait_task_end() {
    return events.pop_until([](const LinkEvent& e) { return e.kind == LinkEvent::Kind::task_ended; }).has_value();
  }
  bool wait_line(const std::string& line) {
    return lines.pop_until([&](const std::string& l) { return l == line; }).has_value();
  }

  // What a pairing command waiting on this receiver hears now, without moving the clock.
  std::optional<FirstOutcome> heard_now(FirstOutcomeReceiver& receiver) {
    boost::asio::io_context waiter;
    std::optional<FirstOutcome> heard;
    boost::asio::co_spawn(waiter, receiver.wait_until(clock, clock->now()),
                          [&](std::exception_ptr, FirstOutcome o) { heard = o; });
    waiter.run();
    return heard;
  }

  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::atomic<std::uint32_t> random_value{0};
  std::shared_ptr<MemorySecretStore> store;
  std::shared_ptr<DeviceState> state;
  std::shared_ptr<LinkSlot> slot;
  Mailbox<std::string> lines;
  Mailbox<LinkEvent> events;

 private:
  std::filesystem::path folder_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io.get_executor()};
  std::vector<std::thread> threads_;
  LinkEnv env_;
  std::shared_ptr<const LinkEnv> frozen_;
};

}  // namespace tovek::device::client::testing
