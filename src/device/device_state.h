// The device agent's shared state: created once at start-up, shared by the page commands, the
// gateway link and the request tasks, alive until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/identity/hostname.h"
#include "device/identity/identity.h"
#include "device/identity/key_slot.h"
#include "device/identity/key_store.h"
#include "device/ops/ops_context.h"
#include "device/replay_cache.h"
#include "device/request_signer_keys.h"
#include "device/state_watch.h"

namespace tovek::device {

struct DeviceState {
  std::filesystem::path data_folder;
  RequestSignerKeys request_signer_keys;
  std::string hostname;
  std::string version;
  std::shared_ptr<const ops::OpsContext> ops;
  KeyStores key_stores;

  // The record; every copy or change holds `identity_mutex`, including the file write.
  // Prefer snapshot_identity / update_identity to touching these directly.
  std::mutex identity_mutex;
  DeviceIdentity identity;

  KeySlot key_slot;
  std::atomic<std::uint64_t> link_generation{0};
  ReplayCache replay_cache{ReplayCache::kDefaultCapacity};
  // Serialises key creation and forgetting; holds no data.
  std::mutex key_operation_lock;
  // Working copy of the record's "paused"; changed together with it.
  std::atomic<bool> paused{false};
  // True while an authenticated gateway connection is open.
  std::atomic<bool> connected{false};
  // Working copy of the record's "paired", kept by update_identity, for readers that must not wait on
  // the record's lock (the tray).
  std::atomic<bool> paired{false};
  // True since the last attempt to load the key found it unusable, until a key loads again.
  std::atomic<bool> key_unusable{false};
  // Who hears that the pairing, the pause, the connection or the key's usability may have changed (the
  // tray follows them): told after the change, with no lock of the state held.
  StateWatch watch;

  // Tells the user something only they can mend; the shell shows it as a desktop notification. Empty:
  // the diagnostic line alone. Set before the state is shared; called from the pool for blocking work.
  std::function<void(std::string_view text)> tell_user;
  // Set once this run has said that the key cannot be used.
  std::atomic<bool> key_damage_told{false};
  // Set once a link of this run has written that the damaged key is unavailable: later attempts meet the
  // same key, and saying it again would only bury the remedy.
  std::atomic<bool> key_unavailable_told{false};
};

struct DeviceStateConfig {
  std::filesystem::path data_folder;
  std::filesystem::path home;
  std::vector<std::filesystem::path> own_folders;
  std::string version;
  // Empty members are filled with the platform defaults (stores, signer keys, host name).
  std::optional<KeyStores> key_stores;
  std::optional<RequestSignerKeys> request_signer_keys;
  std::optional<std::string> hostname;
  // Null: built from home and the own folders.
  std::shared_ptr<const ops::OpsContext> ops;
};

// Reads "device.json" (a missing or invalid file gives the empty record) and builds the rest.
// Never fails.
std::shared_ptr<DeviceState> create_device_state(DeviceStateConfig config);

// A copy of the record taken under the identity mutex.
DeviceIdentity snapshot_identity(DeviceState& state);

using WriteResult = std::expected<void, IdentityError>;

// The shared writer: applies `change` under the identity mutex and saves while still holding it. A
// failed save writes "could not store the device identity: {}" and gives "store_failed"; the change
// stays in memory.
WriteResult update_identity(DeviceState& state, const std::function<void(DeviceIdentity&)>& change);

// The gateway accepted the pairing handshake.
WriteResult mark_paired(DeviceState& state);
// The gateway refused a first pairing: drop device id and gateway, keep the key and "paused".
WriteResult clear_pairing(DeviceState& state);

}  // namespace tovek::device
