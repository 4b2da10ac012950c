// The program's command line. Its options are answered in the launching process, before a display is
// opened or a running instance is contacted; what remains are links of the program's scheme, which the
// running instance takes.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovek::shell {

// Exit codes of a launch that ends in its own process (0: answered).
inline constexpr int kExitFailure = 1;  // the program cannot run here (no display)
inline constexpr int kExitUsage = 2;    // an option the program does not have

inline constexpr const char* kNoDisplayMessage =
    "tovek: cannot open a display: run it inside a desktop session, or under xvfb-run";

// Checks the options before the application parses them: an option the program does not have is
// refused with the usage text on standard error (the application alone would print the error without
// it), and --help prints the usage and ends the process with 0. Returns the exit code when the launch
// ends here.
std::optional<int> refuse_unknown_options(int argc, char** argv);

// Gives the application its options and answers them in this process ("handle-local-options"):
// --version prints "tovek <version>" and ends the launch; a launch that goes on ends with kExitFailure
// when no display can be opened.
void install_command_line_options(GApplication* app);

// Whether the launch asked to start hidden in the tray (--background).
bool asks_for_background(GApplicationCommandLine* command_line);

// One line for each argument that is not a link the program knows, for the launching terminal.
std::vector<std::string> unknown_argument_lines(std::span<const std::string> args);

}  // namespace tovek::shell
