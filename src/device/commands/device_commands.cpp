#include "device/commands/device_commands.h"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/object.hpp>

#include "core/utf8.h"
#include "device/activity/running_requests.h"
#include "device/client/blocking.h"
#include "device/client/first_outcome.h"
#include "device/client/forget.h"
#include "device/client/handshake_messages.h"
#include "device/client/link.h"
#include "device/key_operations.h"
#include "url/url.h"

namespace tovek::device {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

std::mutex& pause_mark_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(bool)>& pause_mark_hook() {
  static std::function<void(bool)> hook;
  return hook;
}

bool usable(const DeviceRegistration* registration) {
  return registration != nullptr && registration->state && registration->link_slot && registration->link_slot->env();
}

bool is_id_text(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

json::value complete_result(std::optional<CommandError> error) {
  json::object out;
  out["ok"] = !error.has_value();
  if (error) out["error"] = to_text(*error);
  return out;
}

}  // namespace

std::string_view to_text(CommandFault fault) {
  switch (fault) {
    case CommandFault::device_unsupported: return "device_unsupported";
    case CommandFault::invalid_input: return "invalid_input";
    case CommandFault::invalid_gateway: return "invalid_gateway";
    case CommandFault::stopped: return "stopped";
    case CommandFault::timeout: return "timeout";
  }
  return "device_unsupported";
}

std::string_view to_text(const CommandError& error) {
  return std::visit([](auto which) { return to_text(which); }, error);
}

bool is_valid_device_id(std::string_view text) { return is_id_text(text, 100); }
bool is_valid_pairing_token(std::string_view text) { return is_id_text(text, 200); }

std::optional<std::string> normalize_gateway_url(std::string_view text) {
  // The same Unicode white space as the application URL's (a pasted NBSP included).
  auto parsed = url::parse(core::utf8::trim_white_space(text));
  if (!parsed) return std::nullopt;
  if (!parsed->has_host() || parsed->hostname().empty()) return std::nullopt;
  if (parsed->has_credentials()) return std::nullopt;
  if (parsed->fragment().has_value()) return std::nullopt;
  if (parsed->scheme() != "wss") return std::nullopt;
  return parsed->href();
}

void set_pause_mark_hook(std::function<void(bool paused)> hook) {
  std::lock_guard lock(pause_mark_mutex());
  pause_mark_hook() = std::move(hook);
}

std::expected<void, CommandError> set_paused(const DeviceRegistration* registration, bool paused) {
  if (registration == nullptr || !registration->state) return std::unexpected(CommandFault::device_unsupported);
  DeviceState& state = *registration->state;
  // Request checks see the new value before anything else happens.
  state.paused.store(paused);
  // What runs now is ended, and its record line says the pause ended it.
  if (paused) activity::RunningRequests::instance().end_all(activity::EndCause::pause);
  auto saved = update_identity(state, [paused](DeviceIdentity& record) { record.paused = paused; });
  if (registration->link_slot) registration->link_slot->send_paused(paused);
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(pause_mark_mutex());
    hook = pause_mark_hook();
  }
  if (hook) hook(paused);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

asio::awaitable<CommandResult> device_info(const DeviceRegistration* registration) {
  if (!usable(registration)) co_return CommandResult::reject(CommandFault::device_unsupported);
  auto state = registration->state;
  const auto& env = *registration->link_slot->env();
  auto key_job = [state] { return ensure_device_key(*state); };
  auto key = co_await client::run_blocking(env.blocking, std::move(key_job));
  if (!key) co_return CommandResult::reject(key.error());
  if (!*key) co_return CommandResult::reject(key->error());
  const DeviceIdentity record = snapshot_identity(*state);
  json::object info;
  info["supported"] = true;
  info["paired"] = record.paired;
  info["deviceId"] = record.device_id ? json::value(*record.device_id) : json::value(nullptr);
  info["paused"] = state->paused.load();
  info["connected"] = state->connected.load();
  info["publicKey"] = (*key)->public_key;
  info["keyId"] = (*key)->key_id;
  info["hostname"] = state->hostname;
  info["os"] = std::string(client::platform_os_name());
  info["arch"] = std::string(client::platform_arch_name());
  info["appVersion"] = state->version;
  co_return CommandResult::resolve(std::move(info));
}

asio::awaitable<CommandResult> device_complete(const DeviceRegistration* registration, std::string device_id,
                                               std::string pairing_token, std::string gateway_url) {
  if (!usable(registration)) co_return CommandResult::reject(CommandFault::device_unsupported);
  if (!is_valid_device_id(device_id) || !is_valid_pairing_token(pairing_token)) {
    co_return CommandResult::resolve(complete_result(CommandFault::invalid_input));
  }
  auto normalized = normalize_gateway_url(gateway_url);
  if (!normalized) co_return CommandResult::resolve(complete_result(CommandFault::invalid_gateway));

  auto state = registration->state;
  auto& slot = *registration->link_slot;
  const auto env = slot.env();
  auto key_job = [state] { return ensure_device_key(*state); };
  auto key = co_await client::run_blocking(env->blocking, std::move(key_job));
  if (!key) co_return CommandResult::resolve(complete_result(key.error()));
  if (!*key) co_return CommandResult::resolve(complete_result(key->error()));

  client::replace_link(slot, std::nullopt);
  // The pairing token is never stored.
  auto store_job = [state, device_id, target = *normalized] {
    return update_identity(*state, [&](DeviceIdentity& record) {
      record.device_id = device_id;
      record.gateway_url = target;
      record.paired = false;
    });
  };
  auto stored = co_await client::run_blocking(env->blocking, std::move(store_job));
  if (!stored) co_return CommandResult::resolve(complete_result(stored.error()));
  if (!*stored) co_return CommandResult::resolve(complete_result(stored->error()));

  auto [reporter, receiver] = client::FirstOutcomeChannel::create();
  client::replace_link(slot, client::start_link(env, state, std::move(pairing_token), std::move(reporter)));

  const auto deadline = env->clock->now() + env->timings.pairing_wait;
  const client::FirstOutcome outcome = co_await receiver.wait_until(env->clock, deadline);
  switch (outcome.kind) {
    case client::FirstOutcome::Kind::connected: co_return CommandResult::resolve(complete_result(std::nullopt));
    case client::FirstOutcome::Kind::refused: co_return CommandResult::resolve(complete_result(outcome.code));
    case client::FirstOutcome::Kind::closed: co_return CommandResult::resolve(complete_result(CommandFault::stopped));
    case client::FirstOutcome::Kind::timed_out:
      co_return CommandResult::resolve(complete_result(CommandFault::timeout));
  }
  co_return CommandResult::resolve(complete_result(CommandFault::stopped));
}

asio::awaitable<CommandResult> device_set_paused(const DeviceRegistration* registration, bool paused) {
  if (!usable(registration)) co_return CommandResult::reject(CommandFault::device_unsupported);
  const auto& env = *registration->link_slot->env();
  DeviceRegistration copy = *registration;
  auto pause_job = [copy, paused] {
    auto r = set_paused(&copy, paused);
    return r ? std::optional<CommandError>() : r.error();
  };
  auto result = co_await client::run_blocking(env.blocking, std::move(pause_job));
  if (!result) co_return CommandResult::reject(result.error());
  if (*result) co_return CommandResult::reject(**result);
  co_return CommandResult::resolve(nullptr);
}

asio::awaitable<CommandResult> device_forget(const DeviceRegistration* registration) {
  if (!usable(registration)) co_return CommandResult::reject(CommandFault::device_unsupported);
  auto state = registration->state;
  const auto& env = *registration->link_slot->env();
  activity::RunningRequests::instance().end_all(activity::EndCause::forget);
  client::replace_link(*registration->link_slot, std::nullopt);
  // A link task that still runs ends at its next check.
  state->link_generation.fetch_add(1);
  auto forget_job = [state] {
    forget_device(*state);
    return true;
  };
  auto done = co_await client::run_blocking(env.blocking, std::move(forget_job));
  if (!done) co_return CommandResult::reject(done.error());
  co_return CommandResult::resolve(nullptr);
}

void run_device_command(const DeviceRegistration* registration, asio::awaitable<CommandResult> body,
                        std::function<void(CommandResult)> done) {
  if (!usable(registration)) {
    done(CommandResult::reject(CommandFault::device_unsupported));
    return;
  }
  auto strand = asio::make_strand(registration->link_slot->env()->runtime);
  asio::co_spawn(strand, std::move(body), [done = std::move(done)](std::exception_ptr error, CommandResult result) {
    done(error ? CommandResult::reject(client::BlockingError::worker_failed) : std::move(result));
  });
}

}  // namespace tovek::device
