// Where the program's catalogues are (core/translation.h has the texts' markers).
#pragma once

#include <filesystem>

namespace tovek::shell {

// The catalogues beside the program: <program folder>/<installed data folder>/locale, which is
// <build>/share/locale in a build tree and <prefix>/share/locale once installed.
std::filesystem::path catalogue_folder();

// Binds the program's text domain to `folder`, in UTF-8 whatever the locale's character set. Call after
// setlocale() and before any text is shown.
void bind_translations(const std::filesystem::path& folder = catalogue_folder());

}  // namespace tovek::shell
