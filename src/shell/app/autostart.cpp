#include "shell/app/autostart.h"

#include <glib.h>

#include <system_error>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "platform/folders.h"
#include "shell/app/desktop_entry.h"

namespace tovek::shell {

std::filesystem::path autostart_entry_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         (std::string(build_config::kAppId) + ".desktop");
}

std::string autostart_entry_text(const std::filesystem::path& exec_path) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=Tovek\n"
      "Comment=Keeps this computer reachable by your Tovek account, in the notification area\n";
  text += "Exec=" + quote_exec_argument(exec_path.string()) + " --background\n";
  text += "Icon=" + std::string(build_config::kAppId) + "\n";
  text +=
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostart_enabled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(autostart_entry_file(), ec);
}

std::expected<void, std::string> set_autostart(bool enabled) {
  const std::filesystem::path file = autostart_entry_file();
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected("the autostart entry could not be removed");
    return {};
  }
  const platform::FolderResult exe = platform::program_file();
  if (!exe) return std::unexpected("the program's own path is unknown");
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("the autostart folder could not be created");
  if (auto written = core::write_file_atomically(file, autostart_entry_text(*exe)); !written) {
    return std::unexpected("the autostart entry could not be written");
  }
  return {};
}

}  // namespace tovek::shell
