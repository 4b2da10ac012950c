// The device commands backed by the device agent's registration.
#pragma once

#include <memory>

#include "device/agent.h"
#include "shell/bridge/device_commands.h"

namespace tovek::shell::bridge {

// Each command's body runs on the device runtime; its result answers the page from there. A null
// registration rejects every command with "device_unsupported".
std::shared_ptr<DeviceCommands> agent_device_commands(std::shared_ptr<const device::DeviceRegistration> registration);

}  // namespace tovek::shell::bridge
