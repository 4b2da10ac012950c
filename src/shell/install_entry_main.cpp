// `make install`: writes the per-user desktop entry and icon for a given build of the program, the same
// ones the program writes for itself on first run.
// usage: tovek-install-entry /absolute/path/to/tovek
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shell/desktop_entry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovek-install-entry /path/to/tovek\n");
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical(argv[1], ec);
  if (ec || !std::filesystem::is_regular_file(exe, ec)) {
    std::fprintf(stderr, "tovek: no program at %s\n", argv[1]);
    return 1;
  }
  if (auto installed = tovek::shell::install_desktop_entry(exe); !installed) {
    std::fprintf(stderr, "tovek: could not install the desktop entry: %s\n", installed.error().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", tovek::shell::desktop_entry_file().c_str(), tovek::shell::icon_file().c_str());
  return 0;
}
