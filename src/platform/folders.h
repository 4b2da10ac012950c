// The user's well-known folders and the program's own location.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::platform {

// Failures carry a short description for diagnostics ("home_unresolved", ...).
using FolderResult = std::expected<std::filesystem::path, std::string>;

// The user's profile folder (Linux: $HOME when absolute, else the password database).
FolderResult home_folder();
// Per-user local application data (Linux: $XDG_DATA_HOME when absolute, else ~/.local/share).
FolderResult local_app_data_folder();
// Per-user state that is worth keeping but not worth backing up, such as records of what happened
// (Linux: $XDG_STATE_HOME when absolute, else ~/.local/state; Windows: the local application data).
FolderResult local_state_folder();
// Per-user caches, which may be deleted at any time (Linux: $XDG_CACHE_HOME when absolute, else ~/.cache;
// Windows: the local application data).
FolderResult local_cache_folder();
// Per-user roaming application data (Linux: $XDG_CONFIG_HOME when absolute, else ~/.config).
FolderResult roaming_app_data_folder();
// The running program file (Linux: /proc/self/exe).
FolderResult program_file();

// The computer's name as the system reports it, unprocessed; nullopt when there is none.
std::optional<std::string> raw_host_name();
// The name shown when the computer has no usable name: the platform's own word ("linux").
std::string_view host_name_fallback();

}  // namespace tovek::platform
