// Process entry: the application URL, single instance, deep links, window state, the shell state,
// the setup step and the event loop.
#pragma once

namespace tovek::shell {

// Runs the program and returns its exit code. A second launch hands its arguments to the running
// instance and returns at once.
int run_application(int argc, char** argv);

}  // namespace tovek::shell
