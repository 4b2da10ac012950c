// The agent side of the soak, run in a process of its own so that what it holds can be measured apart
// from the gateway: the device state, the runtime with its link, dispatch and the real operations, as
// the program builds them, with the tests' trust anchors and request signer. It takes the page's device
// commands as lines on a control socket and answers each with one line:
//   pair <device id> <pairing token> <gateway url> | pause | resume | forget | quit
//   -> "resolved <json>" or "rejected <code>"
#pragma once

#include <filesystem>

namespace tovek::soak {

// Runs until "quit" or the end of the control socket; the process's exit code.
int run_agent(int control_fd, const std::filesystem::path& root);

}  // namespace tovek::soak
