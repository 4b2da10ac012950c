// The program's own interface texts in the user's language, through gettext (text domain "tovek",
// catalogues from po/ under <data folder>/locale). The English text is the message id.
//
//   _("Quit")                  a text translated where it is shown
//   N_("Quit")                 a text marked where it is defined (a constant), translated where it is shown
//                              with _(constant)
//
// xgettext finds both forms in the sources (po/README). Diagnostic lines ("tovek: ..."), codes and what
// travels to the page or the gateway are never translated. The Windows build shows the English texts.
#pragma once

#if defined(_WIN32)
#define TOVEK_TRANSLATE(text) (text)
#else
#include <libintl.h>
#define TOVEK_TRANSLATE(text) ::dgettext(::tovek::core::kTextDomain, text)
#endif

#ifndef _
#define _(text) TOVEK_TRANSLATE(text)
#endif
#ifndef N_
#define N_(text) text
#endif

namespace tovek::core {

inline constexpr const char* kTextDomain = "tovek";

}  // namespace tovek::core
