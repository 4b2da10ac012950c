#include "shell/command_line.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // A command line with an option the program does not have ends here, before anything starts.
  if (auto refused = tovek::shell::refuse_unknown_options(argc, argv)) return *refused;
  return tovek::shell::run_application(argc, argv);
}
