// The four commands the page uses to show, pair, pause and forget this device, as asynchronous
// bodies for the page bridge, and the pause operation the tray shares.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "device/agent.h"

namespace tovek::device {

// What a command gives the page: a value to resolve with, or a text to reject with.
struct CommandResult {
  bool resolved = true;
  boost::json::value value;  // when resolved
  std::string rejection;     // when rejected

  static CommandResult resolve(boost::json::value v) { return {true, std::move(v), {}}; }
  static CommandResult reject(std::string code) { return {false, nullptr, std::move(code)}; }
};

inline constexpr const char* kDeviceUnsupported = "device_unsupported";

// `registration` is null when the device features are unavailable this run: every command is then
// rejected with "device_unsupported".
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
// tray's mark, even when the record cannot be saved. Blocking (it writes the record).
// Codes: "device_unsupported", "state_unavailable", "store_failed".
std::expected<void, std::string> set_paused(const DeviceRegistration* registration, bool paused);

// The tray's pause item, told the new value by every set_paused. Empty to remove.
void set_pause_mark_hook(std::function<void(bool paused)> hook);

// The rules of "device_complete" for its inputs.
bool is_valid_device_id(std::string_view text);
bool is_valid_pairing_token(std::string_view text);
// The stored form of a gateway URL (trimmed, parsed, serialised), or nullopt for "invalid_gateway".
std::optional<std::string> normalize_gateway_url(std::string_view text);

}  // namespace tovek::device
