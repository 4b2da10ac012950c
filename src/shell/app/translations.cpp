#include "shell/app/translations.h"

#include <libintl.h>

#include <string>

#include "build_config/build_config.h"
#include "core/translation.h"
#include "platform/folders.h"

namespace tovek::shell {

std::filesystem::path catalogue_folder() {
  const platform::FolderResult exe = platform::program_file();
  if (!exe) return {};
  return (exe->parent_path() / build_config::kInstalledDataDir / "locale").lexically_normal();
}

void bind_translations(const std::filesystem::path& folder) {
  if (!folder.empty()) bindtextdomain(core::kTextDomain, folder.c_str());
  bind_textdomain_codeset(core::kTextDomain, "UTF-8");
}

}  // namespace tovek::shell
