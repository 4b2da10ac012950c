#include <clocale>

#include "shell/app/command_line.h"
#include "shell/app/startup.h"
#include "shell/app/translations.h"

int main(int argc, char** argv) {
  // The user's locale from the start, as GTK would set it only once a display opens: GLib writes the
  // usage in the terminal's character set, which is ASCII until then ("[OPTION…]" came out as "[OPTION?]").
  std::setlocale(LC_ALL, "");
  tovek::shell::bind_translations();
  // A command line with an option the program does not have ends here, before anything starts.
  if (auto refused = tovek::shell::refuse_unknown_options(argc, argv)) return *refused;
  return tovek::shell::run_application(argc, argv);
}
