// The seam between the page bridge and the device agent: the four device commands, each answering
// asynchronously. A body must not block the calling (UI) thread; it replies from any thread when done.
#pragma once

#include <memory>
#include <string>

#include "shell/bridge/dispatcher.h"

namespace tovek::shell::bridge {

class DeviceCommands {
 public:
  virtual ~DeviceCommands() = default;
  // Resolves with the "device_info" object.
  virtual void info(Reply reply) = 0;
  // Resolves with {"ok": true} or {"ok": false, "error": code}.
  virtual void complete(std::string device_id, std::string pairing_token, std::string gateway_url, Reply reply) = 0;
  // Resolves with null.
  virtual void set_paused(bool paused, Reply reply) = 0;
  // Resolves with null.
  virtual void forget(Reply reply) = 0;
};

// What a program without a device registration offers: every command rejected with "device_unsupported".
std::shared_ptr<DeviceCommands> unsupported_device_commands();

// Registers "device_info", "device_complete", "device_set_paused" and "device_forget"; a null
// `commands` registers the unsupported ones.
void register_device_commands(Dispatcher& dispatcher, std::shared_ptr<DeviceCommands> commands);

}  // namespace tovek::shell::bridge
