#include "device/agent.h"

#include <algorithm>

#include "build_config/build_config.h"
#include "core/diagnostics.h"

namespace tovek::device {

std::string_view to_text(FolderError error) {
  switch (error) {
    case FolderError::data_folder_unknown: return "data_folder_unknown";
    case FolderError::home_unknown: return "home_unknown";
    case FolderError::state_folder_unknown: return "state_folder_unknown";
  }
  return "data_folder_unknown";
}

std::expected<AgentFolders, FolderFailure> resolve_agent_folders(const FolderSources& sources,
                                                                 std::string_view app_id) {
  auto local = sources.local_app_data();
  if (!local) return std::unexpected(FolderFailure{FolderError::data_folder_unknown, local.error()});
  auto home = sources.home();
  if (!home) return std::unexpected(FolderFailure{FolderError::home_unknown, home.error()});

  AgentFolders out;
  out.data_folder = *local / app_id;
  out.home = *home;
  // The program's own folders; one that does not resolve is left out.
  out.own_folders.push_back(out.data_folder);
  if (auto roaming = sources.roaming_app_data()) out.own_folders.push_back(*roaming / app_id);
  out.own_folders.push_back(*local / app_id);
  if (auto program = sources.program_file(); program && program->has_parent_path()) {
    out.own_folders.push_back(program->parent_path());
  }
  auto add_once = [&](const std::filesystem::path& folder) {
    if (std::find(out.own_folders.begin(), out.own_folders.end(), folder) == out.own_folders.end()) {
      out.own_folders.push_back(folder);
    }
  };
  if (auto state = activity_folder(sources, app_id)) {
    out.state_folder = *state;
    add_once(*state);
  }
  if (sources.local_cache) {
    if (auto cache = sources.local_cache()) add_once(*cache / app_id);
  }
  return out;
}

std::expected<std::filesystem::path, FolderFailure> activity_folder(const FolderSources& sources,
                                                                    std::string_view app_id) {
  if (!sources.local_state) {
    return std::unexpected(FolderFailure{FolderError::state_folder_unknown, "the state folder is unknown"});
  }
  auto state = sources.local_state();
  if (!state) return std::unexpected(FolderFailure{FolderError::state_folder_unknown, state.error()});
  return *state / app_id;
}

std::optional<DeviceRegistration> prepare_device_agent(std::string_view version_text, AgentOptions options) {
  auto folders = resolve_agent_folders(options.folders, build_config::kAppId);
  if (!folders) {
    core::diag("device access unavailable: {}", {folders.error().reason});
    return std::nullopt;
  }

  DeviceRegistration registration;
  registration.state = create_device_state(DeviceStateConfig{
      .data_folder = folders->data_folder,
      .home = folders->home,
      .own_folders = folders->own_folders,
      .version = std::string(version_text),
      .key_stores = std::move(options.key_stores),
      .request_signer_keys = std::nullopt,
      .hostname = std::nullopt,
      .ops = nullptr,
  });
  registration.state->tell_user = std::move(options.tell_user);
  if (!folders->state_folder.empty()) {
    activity::ActivityRecordOptions record;
    record.folder = folders->state_folder;
    registration.activity = std::make_shared<activity::ActivityRecord>(std::move(record));
    activity::install_record(registration.activity);
  }

  registration.running = &activity::RunningRequests::instance();

  // A computer that is already paired connects at once, paused or not; the page pairs the others.
  if (options.link.make_slot) registration.link_slot = options.link.make_slot();
  const DeviceIdentity snapshot = snapshot_identity(*registration.state);
  if (snapshot.ready_for_link() && options.link.start_paired && registration.link_slot) {
    options.link.start_paired(registration.state, *registration.link_slot);
  }
  return registration;
}

}  // namespace tovek::device
