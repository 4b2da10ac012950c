#include "device/device_state.h"

#include "core/diagnostics.h"
#include "device/identity/damaged_file.h"
#include "platform/folders.h"

namespace tovek::device {

std::shared_ptr<DeviceState> create_device_state(DeviceStateConfig config) {
  auto state = std::make_shared<DeviceState>();
  state->data_folder = std::move(config.data_folder);
  // A damaged file is set aside before anything new can overwrite it.
  LoadedIdentity loaded = read_identity_file(state->data_folder);
  if (loaded.damaged) keep_damaged_identity(state->data_folder);
  state->identity = std::move(loaded.record);
  state->request_signer_keys =
      config.request_signer_keys ? std::move(*config.request_signer_keys) : RequestSignerKeys::built_in();
  state->ops = config.ops ? std::move(config.ops) : ops::OpsContext::create(config.home, config.own_folders);
  state->hostname = config.hostname ? std::move(*config.hostname)
                                    : device_hostname(platform::raw_host_name(), platform::host_name_fallback());
  state->version = std::move(config.version);
  state->key_stores = config.key_stores ? std::move(*config.key_stores) : KeyStores::os_default();
  state->paused.store(state->identity.paused);
  state->paired.store(state->identity.paired);
  return state;
}

DeviceIdentity snapshot_identity(DeviceState& state) {
  std::lock_guard lock(state.identity_mutex);
  return state.identity;
}

WriteResult update_identity(DeviceState& state, const std::function<void(DeviceIdentity&)>& change) {
  WriteResult result;
  {
    std::lock_guard lock(state.identity_mutex);
    change(state.identity);
    state.paired.store(state.identity.paired);
    if (auto saved = save_identity(state.data_folder, state.identity); !saved) {
      core::diag("could not store the device identity: {}", {saved.error().text});
      result = std::unexpected(IdentityError::store_failed);
    }
  }
  state.watch.changed();
  return result;
}

WriteResult mark_paired(DeviceState& state) {
  return update_identity(state, [](DeviceIdentity& record) { record.paired = true; });
}

WriteResult clear_pairing(DeviceState& state) {
  return update_identity(state, [](DeviceIdentity& record) {
    record.device_id.reset();
    record.gateway_url.reset();
    record.paired = false;
  });
}

}  // namespace tovek::device
