// Forgetting the device: the key leaves its store and the record goes back to empty, keeping only
// "paused". Shared by the page's forget command and by the link when the gateway ends a pairing.
#pragma once

#include "device/device_state.h"

namespace tovek::device {

// Blocking: runs on the pool for blocking work. Failures are written to standard error and otherwise
// not reported.
void forget_device(DeviceState& state);

}  // namespace tovek::device
