// The four commands the page uses to show, pair, pause and forget this device, as asynchronous
// bodies for the page bridge, and the pause operation the tray shares.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "device/agent.h"
#include "device/client/blocking.h"
#include "device/client/first_outcome.h"

namespace tovek::device {

// Why the commands themselves could not go on.
enum class CommandFault {
  device_unsupported,  // no device features this run
  invalid_input,       // "device_complete": a device id or pairing token against its rules
  invalid_gateway,     // "device_complete": no usable wss:// gateway URL
  stopped,             // "device_complete": the new link ended before its first outcome
  timeout,             // "device_complete": no first outcome in the pairing wait
};

// The code the page sees: the enumerator's name.
std::string_view to_text(CommandFault fault);

// Why a command was rejected, or "device_complete" did not pair: the commands' own reasons, the blocking
// work's, the key's, the record's or the gateway's. Its text is what travels to the page.
using CommandError = std::variant<CommandFault, client::BlockingError, KeyError, IdentityError, client::PairingRefusal>;

std::string_view to_text(const CommandError& error);

// What a command gives the page: a value to resolve with, or an error whose text it rejects with.
struct CommandResult {
  bool resolved = true;
  boost::json::value value;  // when resolved
  CommandError rejection;    // when rejected

  static CommandResult resolve(boost::json::value v) { return {true, std::move(v), {}}; }
  static CommandResult reject(CommandError error) { return {false, nullptr, error}; }
};

// `registration` is null when the device features are unavailable this run: every command is then
// rejected with device_unsupported.
boost::asio::awaitable<CommandResult> device_info(const DeviceRegistration* registration);
boost::asio::awaitable<CommandResult> device_complete(const DeviceRegistration* registration, std::string device_id,
                                                      std::string pairing_token, std::string gateway_url);
boost::asio::awaitable<CommandResult> device_set_paused(const DeviceRegistration* registration, bool paused);
boost::asio::awaitable<CommandResult> device_forget(const DeviceRegistration* registration);

// Runs one command body, e.g. `device_info(registration)`, on the device runtime and hands its result
// to `done` there (cross to the UI thread inside `done` if needed). A registration without a link
// environment rejects at once.
void run_device_command(const DeviceRegistration* registration, boost::asio::awaitable<CommandResult> body,
                        std::function<void(CommandResult)> done);

// Pauses or resumes the device: in memory at once, then in the record, at the running link and at the
// tray's mark, even when the record cannot be saved. Blocking (it writes the record). Fails with
// device_unsupported or the record's store_failed.
std::expected<void, CommandError> set_paused(const DeviceRegistration* registration, bool paused);

// The tray's pause item, told the new value by every set_paused. Empty to remove.
void set_pause_mark_hook(std::function<void(bool paused)> hook);

// The rules of "device_complete" for its inputs.
bool is_valid_device_id(std::string_view text);
bool is_valid_pairing_token(std::string_view text);
// The stored form of a gateway URL (trimmed, parsed, serialised), or nullopt for invalid_gateway.
std::optional<std::string> normalize_gateway_url(std::string_view text);

}  // namespace tovek::device
