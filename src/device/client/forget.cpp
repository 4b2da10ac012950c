#include "device/client/forget.h"

#include "device/key_operations.h"

namespace tovek::device {

void forget_device(DeviceState& state) {
  // Key creation and forgetting never interleave.
  std::lock_guard key_lock(state.key_operation_lock);
  const DeviceIdentity record = snapshot_identity(state);
  delete_device_key(state, record);
  const bool paused = state.paused.load();
  (void)update_identity(state, [paused](DeviceIdentity& identity) {
    identity = DeviceIdentity{};
    identity.paused = paused;
  });
  state.connected.store(false);
  state.watch.changed();
}

}  // namespace tovek::device
