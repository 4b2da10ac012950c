// Where the devserver finds its key material and keeps its ready file: an installed devserver (the dev
// package) uses the material installed beside it and a ready file of the user's; one run from its build
// tree uses that tree's.
#pragma once

#include <filesystem>
#include <string>

namespace tovek::devserver {

struct Places {
  std::filesystem::path material;    // request-signer.key, server.pem, server.key
  std::filesystem::path ready_file;  // the default of --ready-file
};

struct PlaceInputs {
  std::filesystem::path executable;        // the running program file
  std::filesystem::path installed_data;    // the data folder relative to the program's folder ("../share")
  std::filesystem::path build_material;    // the build tree's dev material
  std::filesystem::path build_ready_file;  // the build tree's demo/ready.json
  std::string runtime_dir;                 // XDG_RUNTIME_DIR, empty when unset
  std::string state_home;                  // XDG_STATE_HOME, empty when unset
  std::string home;                        // HOME, empty when unset
};

// The material folder an installed devserver's package puts under the data folder.
inline constexpr std::string_view kInstalledMaterialFolder = "tovek-devserver";

// Installed when the package's material is beside the program; its ready file then goes to the user's
// runtime folder, else to the state folder (XDG_STATE_HOME, or ~/.local/state).
Places find_places(const PlaceInputs& in);

// The inputs of this process: /proc/self/exe, the build's folders and the environment.
PlaceInputs this_process(const std::filesystem::path& installed_data, const std::filesystem::path& build_material,
                         const std::filesystem::path& build_ready_file);

}  // namespace tovek::devserver
