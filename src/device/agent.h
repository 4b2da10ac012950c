// The device agent's start: resolve the folders, create the shared state, start the link of an
// already paired computer, and hand the registration to the shell.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/activity/activity_record.h"
#include "device/activity/running_requests.h"
#include "device/device_state.h"
#include "platform/folders.h"

namespace tovek::device::client {
class LinkSlot;
}

namespace tovek::device {

// What the page commands and the tray look up. Absent registration: no device features this run.
struct DeviceRegistration {
  std::shared_ptr<DeviceState> state;
  std::shared_ptr<client::LinkSlot> link_slot;
  // The record of what the gateway asked, also installed for the request tasks; null when the state
  // folder could not be resolved.
  std::shared_ptr<activity::ActivityRecord> activity;
  // The requests running now in this process.
  activity::RunningRequests* running = nullptr;
};

// Where the folders come from; the platform's by default, replaceable in tests.
struct FolderSources {
  std::function<platform::FolderResult()> home = platform::home_folder;
  std::function<platform::FolderResult()> local_app_data = platform::local_app_data_folder;
  std::function<platform::FolderResult()> roaming_app_data = platform::roaming_app_data_folder;
  std::function<platform::FolderResult()> program_file = platform::program_file;
  std::function<platform::FolderResult()> local_state = platform::local_state_folder;
  std::function<platform::FolderResult()> local_cache = platform::local_cache_folder;
};

struct AgentFolders {
  std::filesystem::path data_folder;
  std::filesystem::path home;
  // The local state folder joined with the app id, where the activity record lives; empty when unknown.
  std::filesystem::path state_folder;
  // data, roaming/app id, local/app id, program folder, then the state folder when it is another one
  // (the gateway must not read or rewrite the record of what it did), then the cache folder likewise
  // (the web view keeps the session's cached pages and scripts there).
  std::vector<std::filesystem::path> own_folders;
};

// Which of the agent's folders did not resolve.
enum class FolderError {
  data_folder_unknown,   // the local data folder, where the device record and key file live
  home_unknown,          // the home folder, the file operations' default
  state_folder_unknown,  // the local state folder, where the activity record lives
};

// The code for logs and tests: the enumerator's name.
std::string_view to_text(FolderError error);

// A folder that did not resolve, and the platform's words for why (for standard error).
struct FolderFailure {
  FolderError error;
  std::string reason;
};

// The folders of the agent, or why the data folder or home did not resolve. A state folder that does not
// resolve leaves `state_folder` empty.
std::expected<AgentFolders, FolderFailure> resolve_agent_folders(const FolderSources& sources, std::string_view app_id);

// The link side of the start, supplied by the gateway link, for example:
//   starter.make_slot = [env] { return std::make_shared<client::LinkSlot>(env); };
//   starter.start_paired = [](const std::shared_ptr<DeviceState>& state, client::LinkSlot& slot) {
//     client::replace_link(slot, client::start_link(slot.env(), state, std::nullopt, std::nullopt));
//   };
// Without `make_slot` the registration has no slot and no link is started.
struct LinkStarter {
  // An empty slot for the registration.
  std::function<std::shared_ptr<client::LinkSlot>()> make_slot;
  // Starts the link of a paired computer (no pairing token, no first-outcome reporter) and stores
  // its handle in the slot. Called only when the record is paired and complete.
  std::function<void(const std::shared_ptr<DeviceState>&, client::LinkSlot&)> start_paired;
};

struct AgentOptions {
  FolderSources folders;
  LinkStarter link;
  // Passed through to the state; empty members take the platform defaults.
  std::optional<KeyStores> key_stores;
  // How the state tells the user what only they can mend (the shell's desktop notifications).
  std::function<void(std::string_view text)> tell_user;
};

// Where this user's activity record lives ("tovek --activity" reads it without starting the agent).
// Fails with state_folder_unknown.
std::expected<std::filesystem::path, FolderFailure> activity_folder(const FolderSources& sources,
                                                                    std::string_view app_id);

// Runs once during setup, on the main thread. Nullopt (after "device access unavailable: {}" on
// standard error) when the data folder or home cannot be resolved.
std::optional<DeviceRegistration> prepare_device_agent(std::string_view version_text, AgentOptions options = {});

}  // namespace tovek::device
