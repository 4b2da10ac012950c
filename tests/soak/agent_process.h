// The soak's agent in a process of its own (this program started again with "--soak-agent"), so that
// what it holds is measured apart from the gateway; driven one command line at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tovek::soak {

class AgentProcess {
 public:
  // Starts the agent on `root`; its standard error goes to `log`.
  AgentProcess(const std::filesystem::path& root, const std::filesystem::path& log);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends one command and waits for its answer line; nullopt when the agent is gone.
  std::optional<std::string> command(const std::string& line);
  // Sends "quit" and waits for the process; its exit status (-1 when it did not end normally).
  int quit();

 private:
  int control_ = -1;
  pid_t pid_ = -1;
  std::string pending_;
};

// The agent's side: when `argv` asks for it, runs the agent and gives its exit code.
std::optional<int> agent_main(int argc, char** argv);

}  // namespace tovek::soak
