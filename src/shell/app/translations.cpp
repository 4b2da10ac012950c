#include "shell/app/translations.h"

#include <libintl.h>

#include <string>
#include <system_error>

#include "build_config/build_config.h"
#include "core/translation.h"

namespace tovek::shell {

std::filesystem::path catalogue_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return (exe.parent_path() / build_config::kInstalledDataDir / "locale").lexically_normal();
}

void bind_translations(const std::filesystem::path& folder) {
  if (!folder.empty()) bindtextdomain(core::kTextDomain, folder.c_str());
  bind_textdomain_codeset(core::kTextDomain, "UTF-8");
}

}  // namespace tovek::shell
