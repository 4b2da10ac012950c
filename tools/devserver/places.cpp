#include "devserver/places.h"

#include <cstdlib>
#include <system_error>

namespace tovek::devserver {
namespace fs = std::filesystem;

Places find_places(const PlaceInputs& in) {
  const fs::path installed =
      (in.executable.parent_path() / in.installed_data / kInstalledMaterialFolder).lexically_normal();
  std::error_code ec;
  if (in.executable.empty() || !fs::is_regular_file(installed / "request-signer.key", ec)) {
    return Places{in.build_material, in.build_ready_file};
  }
  fs::path state;
  if (!in.runtime_dir.empty()) {
    state = in.runtime_dir;
  } else if (!in.state_home.empty()) {
    state = in.state_home;
  } else if (!in.home.empty()) {
    state = fs::path(in.home) / ".local/state";
  } else {
    state = fs::temp_directory_path(ec);
  }
  return Places{installed, state / kInstalledMaterialFolder / "ready.json"};
}

PlaceInputs this_process(const fs::path& installed_data, const fs::path& build_material,
                         const fs::path& build_ready_file) {
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe.clear();
  return PlaceInputs{
      exe,        installed_data, build_material, build_ready_file, env("XDG_RUNTIME_DIR"), env("XDG_STATE_HOME"),
      env("HOME")};
}

}  // namespace tovek::devserver
