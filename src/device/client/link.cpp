#include "device/client/link.h"

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/bytes.h"
#include "core/diagnostics.h"
#include "device/client/blocking.h"
#include "device/client/connection.h"
#include "device/client/exchange.h"
#include "device/client/forget.h"
#include "device/client/handshake.h"
#include "device/client/link_connection.h"
#include "device/client/tls_config.h"
#include "device/client/wakeup.h"
#include "device/key_operations.h"

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;

struct LinkTask {
  std::shared_ptr<const LinkEnv> env;
  std::shared_ptr<DeviceState> state;
  std::uint64_t generation = 0;
  std::optional<std::string> pairing_token;
  std::optional<FirstOutcomeReporter> reporter;
  ControlReceiver control;
};

struct AttemptResult {
  LinkOutcome outcome = LinkOutcome::retry;
  bool established = false;
};

void wipe(std::optional<std::string>& secret) {
  if (secret && !secret->empty()) core::secure_zero(secret->data(), secret->size());
  secret.reset();
}

void report(LinkTask& task, std::optional<PairingRefusal> refusal) {
  if (task.reporter) task.reporter->report(refusal);
}

void observe(const LinkTask& task, LinkEvent event) {
  if (task.env->observer) {
    event.generation = task.generation;
    task.env->observer(event);
  }
}

// Waits until `deadline`; false when the link was stopped meanwhile. Pause values that arrive are
// dropped: the next hello carries the current flag anyway.
asio::awaitable<bool> wait_unless_stopped(LinkTask& task, Wakeup& wakeup, SteadyTime deadline) {
  for (;;) {
    if (task.control.discard_values()) co_return false;
    if (task.env->clock->now() >= deadline) co_return true;
    co_await wakeup.wait(deadline);
  }
}

// The gateway ended the pairing. A newer link owns the identity if the generation moved.
asio::awaitable<void> end_pairing(LinkTask& task, const DeviceIdentity& snapshot, LinkOutcome outcome) {
  auto state = task.state;
  if (state->link_generation.load() != task.generation) co_return;
  if (snapshot.paired || outcome == LinkOutcome::revoked) {
    auto forget_job = [state] {
      forget_device(*state);
      return true;
    };
    auto done = co_await run_blocking(task.env->blocking, std::move(forget_job));
    (void)done;
  } else {
    auto clear_job = [state] { return clear_pairing(*state); };
    auto done = co_await run_blocking(task.env->blocking, std::move(clear_job));
    (void)done;  // clear_pairing wrote its own line when saving failed
  }
}

// The line for a connection that ends in a retry: the gateway's close, or what failed.
std::string retry_line(const LinkConnection& connection) {
  if (const auto& close = connection.gateway_close()) {
    if (!*close) return "device gateway closed the connection without a code";
    return core::fill("device gateway closed the connection with code {}", {std::to_string(**close)});
  }
  return core::fill("device connection lost: {}",
                    {connection.failure().empty() ? std::string_view("the connection ended") : connection.failure()});
}

// What an outcome means at once, before the connection's end (a bounded closing wait) is over: the
// line (one for every way a connection ends), the first-outcome report and the end of a pairing the
// gateway ended. `why` is the retry's line when the handshake decided it.
asio::awaitable<void> settle(LinkTask& task, const DeviceIdentity& snapshot, const LinkConnection& connection,
                             LinkOutcome outcome, const std::string& why = {}) {
  switch (outcome) {
    case LinkOutcome::stop: core::diag("device link stopped"); break;
    case LinkOutcome::retry: core::diag(why.empty() ? retry_line(connection) : why); break;
    case LinkOutcome::feature_off:
      core::diag("device feature switched off by the gateway");
      report(task, PairingRefusal::feature_off);
      break;
    case LinkOutcome::replaced:
      core::diag("device connection replaced by a newer one");
      report(task, PairingRefusal::replaced);
      break;
    case LinkOutcome::unauthorized:
    case LinkOutcome::revoked:
      core::diag("device pairing ended by the gateway");
      // Cleared before the pairing command hears of it, so that what it reads next is settled.
      co_await end_pairing(task, snapshot, outcome);
      report(task, PairingRefusal::unauthorized);
      break;
  }
  observe(task, {LinkEvent::Kind::outcome_decided, 0, outcome});
}

// Stopped (a newer pairing or a forget drops the handle before it changes the record) or outrun by a
// newer link. Safe from any thread.
bool superseded(const LinkTask& task) {
  return task.state->link_generation.load() != task.generation || task.control.closed();
}

// The flag is this link's to clear only while no newer link owns it.
void mark_disconnected(const LinkTask& task) {
  if (task.state->link_generation.load() != task.generation) return;
  if (task.state->connected.exchange(false)) task.state->watch.changed();
}

// Stores the pairing the gateway just accepted, unless this link was superseded meanwhile. Checked
// again under the identity lock, so a newer record is never marked with this link's acceptance.
asio::awaitable<bool> store_pairing(LinkTask& task) {
  auto state = task.state;
  const LinkTask* self = &task;
  auto superseded_now = [self] { return superseded(*self); };
  auto mark_job = [state, superseded_now] {
    bool stored = false;
    auto saved = update_identity(*state, [&](DeviceIdentity& record) {
      if (superseded_now()) return;
      record.paired = true;
      stored = true;
    });
    if (!saved && stored) core::diag("could not store the pairing: {}", {to_text(saved.error())});
    return stored;
  };
  auto stored = co_await run_blocking(task.env->blocking, std::move(mark_job));
  if (!stored) {
    core::diag("could not store the pairing: {}", {to_text(stored.error())});
    co_return true;
  }
  co_return *stored;
}

asio::awaitable<AttemptResult> run_attempt(LinkTask& task, const DeviceIdentity& snapshot,
                                           const std::shared_ptr<asio::ssl::context>& tls) {
  const LinkEnv& env = *task.env;
  auto state = task.state;

  auto load_job = [state] { return load_device_key(*state); };
  auto key = co_await run_blocking(env.blocking, std::move(load_job));
  if (!key) co_return AttemptResult{};
  if (!*key) {
    // A damaged key stays damaged whatever the retries do: said once a run, a store that may come back
    // (locked, missing) at every attempt.
    if (!state->key_damage_told.load() || !state->key_unavailable_told.exchange(true)) {
      core::diag("device key unavailable: {}", {to_text(key->error())});
    }
    co_return AttemptResult{};
  }

  auto opened = co_await connect_gateway(*snapshot.gateway_url, tls, env.clock, env.timings.connect_limit, env.resolve);
  if (!opened) {
    if (opened.error().timed_out) {
      core::diag("device gateway timed out");
    } else {
      core::diag("device gateway unreachable: {}", {opened.error().text});
    }
    co_return AttemptResult{};
  }
  std::function<void()> on_reading_held;
  if (env.observer) {
    on_reading_held = [observer = env.observer, generation = task.generation] {
      observer(LinkEvent{LinkEvent::Kind::reading_held, generation});
    };
  }
  auto connection = LinkConnection::start(std::move(*opened), env.clock, env.timings, std::move(on_reading_held));
  const std::string device_id = *snapshot.device_id;

  const DeviceKey& device_key = **key;
  std::function<HandshakeInput()> hello_input = [&] {
    return HandshakeInput{device_id,       &device_key,          state->version,
                          state->hostname, state->paused.load(), &task.pairing_token};
  };
  HandshakeResult handshake =
      co_await run_handshake(*connection, env.clock, env.timings.handshake_wait_limit, std::move(hello_input));
  if (!handshake.accepted) {
    co_await settle(task, snapshot, *connection, handshake.outcome, handshake.why);
    co_await connection->finish();
    co_return AttemptResult{handshake.outcome, false};
  }

  // A link superseded meanwhile stores nothing and tells nobody it connected: whoever started it has
  // moved on, and the flag belongs to the newer link. Its exchange then ends at once.
  bool current = !superseded(task);
  if (current) {
    state->connected.store(true);
    state->watch.changed();
  }
  if (task.pairing_token) {
    wipe(task.pairing_token);
    if (current) current = co_await store_pairing(task);
  }
  if (current) report(task, std::nullopt);
  core::diag("device connected");

  auto executor = co_await asio::this_coro::executor;
  auto outbound = std::make_shared<protocol::OutboundQueue>(executor);
  ExchangeInput exchange;
  exchange.connection = connection;
  exchange.clock = env.clock;
  exchange.control = &task.control;
  exchange.protocol = env.protocol(state, device_id, outbound->sender());
  exchange.outbound = outbound;
  const LinkOutcome outcome = co_await run_exchange(std::move(exchange));
  mark_disconnected(task);
  co_await settle(task, snapshot, *connection, outcome);
  co_await connection->finish();
  co_return AttemptResult{outcome, true};
}

asio::awaitable<void> run_link_task(LinkTask task) {
  const LinkEnv& env = *task.env;
  auto executor = co_await asio::this_coro::executor;
  auto wakeup = Wakeup::create(executor, env.clock);

  auto tls = make_tls_client_context(env.trust_anchors_pem.empty() ? built_in_trust_anchors()
                                                                   : std::string_view(env.trust_anchors_pem));
  if (!tls) {
    core::diag("device tls setup failed: {}", {tls.error()});
    report(task, PairingRefusal::tls_failed);
    task.reporter.reset();
    observe(task, {LinkEvent::Kind::task_ended});
    co_return;
  }

  std::uint32_t attempts = 0;
  for (;;) {
    if (task.state->link_generation.load() != task.generation) break;
    const DeviceIdentity snapshot = snapshot_identity(*task.state);
    if (!snapshot.device_id || !snapshot.gateway_url || (!snapshot.paired && !task.pairing_token)) {
      report(task, PairingRefusal::not_paired);
      break;
    }

    const AttemptResult attempt = co_await run_attempt(task, snapshot, *tls);
    mark_disconnected(task);
    observe(task, {LinkEvent::Kind::attempt_ended, 0, attempt.outcome, attempt.established});
    task.control.listen(wakeup);

    bool keep_going = false;
    switch (attempt.outcome) {
      case LinkOutcome::retry: {
        if (attempt.established) attempts = 0;
        const auto delay = backoff_delay(attempts, env.random(), env.timings.backoff_unit);
        if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
        keep_going = co_await wait_unless_stopped(task, *wakeup, env.clock->now() + delay);
        break;
      }
      case LinkOutcome::feature_off:
        attempts = 0;
        keep_going = co_await wait_unless_stopped(task, *wakeup, env.clock->now() + env.timings.feature_off_wait);
        break;
      case LinkOutcome::stop:
      case LinkOutcome::replaced:
      case LinkOutcome::unauthorized:
      case LinkOutcome::revoked: break;  // settled when the outcome was decided
    }
    if (!keep_going) break;
  }
  wipe(task.pairing_token);
  // An unused reporter closes now, so whoever hears of the end also finds it closed.
  task.reporter.reset();
  observe(task, {LinkEvent::Kind::task_ended});
}

}  // namespace

bool LinkSlot::send_paused(bool paused) {
  std::lock_guard lock(mutex_);
  return handle_ && handle_->send_paused(paused);
}

bool LinkSlot::cancel_request(std::string request_id) {
  std::lock_guard lock(mutex_);
  return handle_ && handle_->send_cancel(std::move(request_id));
}

bool LinkSlot::holds_link() {
  std::lock_guard lock(mutex_);
  return handle_.has_value();
}

LinkHandle start_link(const std::shared_ptr<const LinkEnv>& env, const std::shared_ptr<DeviceState>& state,
                      std::optional<std::string> pairing_token, std::optional<FirstOutcomeReporter> reporter) {
  auto [handle, receiver] = ControlChannel::create();
  LinkTask task{env,
                state,
                state->link_generation.fetch_add(1) + 1,
                std::move(pairing_token),
                std::move(reporter),
                std::move(receiver)};
  asio::co_spawn(asio::make_strand(env->link ? env->link : env->runtime), run_link_task(std::move(task)),
                 asio::detached);
  return std::move(handle);
}

void replace_link(LinkSlot& slot, std::optional<LinkHandle> handle) {
  std::optional<LinkHandle> previous;
  {
    std::lock_guard lock(slot.mutex_);
    previous = std::move(slot.handle_);
    slot.handle_ = std::move(handle);
  }
  // `previous` closes its queue here.
}

}  // namespace tovek::device::client
