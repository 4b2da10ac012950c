#include "shell/app/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <optional>
#include <system_error>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "platform/folders.h"
#include "shell_icon_data.h"

namespace tovek::shell {
namespace {

std::string app_id() { return std::string(build_config::kAppId); }

std::filesystem::path user_icon_file() {
  return std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" / "scalable" / "apps" / (app_id() + ".svg");
}

}  // namespace

// Exec values quote arguments with double quotes, inside which ", `, $ and \ are escaped. A path
// without reserved characters stays bare: simple openers (xdg-open without a desktop) take the first
// word of Exec as the program, quotes included.
std::string quote_exec_argument(std::string_view arg) {
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string_view::npos) {
    std::string bare;
    for (char c : arg) {
      if (c == '%') bare += '%';  // field codes start with %
      bare += c;
    }
    return bare;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // field codes start with %
    out += c;
  }
  out += '"';
  // The entry format treats a backslash as an escape in every value, so each one is doubled once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string desktop_entry_text(const std::filesystem::path& exec_path) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=Tovek\n"
      "Comment=The Tovek web application and this computer's link to it\n";
  text += "Exec=" + quote_exec_argument(exec_path.string()) + " %u\n";
  text += "Icon=" + app_id() + "\n";
  text +=
      "Terminal=false\n"
      "Categories=Network;\n"
      "Keywords=Tovek;device;pairing;\n"
      "StartupNotify=true\n";
  text += "StartupWMClass=" + std::string(kWindowClass) + "\n";
  text += "MimeType=x-scheme-handler/" + std::string(build_config::kDeepLinkScheme) + ";\n";
  return text;
}

std::filesystem::path desktop_entry_file() {
  return std::filesystem::path(g_get_user_data_dir()) / "applications" / (app_id() + ".desktop");
}

std::optional<std::filesystem::path> installed_data_folder(const std::filesystem::path& exec_path) {
  // Installed means the program sits beside its own entry, under the folders it was installed with.
  const std::filesystem::path data = (exec_path.parent_path() / build_config::kInstalledDataDir).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(data / "applications" / (app_id() + ".desktop"), ec)) return std::nullopt;
  return data;
}

std::expected<void, std::string> install_desktop_entry(const std::filesystem::path& exec_path) {
  // The entry format has no way to carry a line break inside a value.
  if (!exec_path.is_absolute() || exec_path.string().find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("bad_exec_path");
  }
  if (!core::write_file_atomically(user_icon_file(), assets::app_icon_svg())) {
    return std::unexpected("icon_write_failed");
  }
  if (!core::write_file_atomically(desktop_entry_file(), desktop_entry_text(exec_path))) {
    return std::unexpected("entry_write_failed");
  }
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new((app_id() + ".desktop").c_str());
  if (info == nullptr) return std::unexpected("entry_unreadable");
  const std::string type = "x-scheme-handler/" + std::string(build_config::kDeepLinkScheme);
  const bool made_default = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), nullptr);
  if (!made_default) return std::unexpected("handler_not_set");
  return {};
}

void install_desktop_entry_if_missing() {
  const platform::FolderResult exe = platform::program_file();
  // An installed program's entry belongs to its installer; a per-user one would hide it.
  if (!exe || installed_data_folder(*exe)) return;
  std::error_code ec;
  if (std::filesystem::exists(desktop_entry_file(), ec) || ec) return;
  (void)install_desktop_entry(*exe);
}

}  // namespace tovek::shell
