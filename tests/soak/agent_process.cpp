#include "soak/agent_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "soak/soak_agent.h"

extern char** environ;

namespace tovek::soak {
namespace {

constexpr int kAgentControlFd = 100;
constexpr std::string_view kAgentFlag = "--soak-agent";

}  // namespace

AgentProcess::AgentProcess(const std::filesystem::path& root, const std::filesystem::path& log) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup clears close-on-exec for the child's end only.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kAgentControlFd);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                   0600);
  std::string flag(kAgentFlag), fd = std::to_string(kAgentControlFd), folder = root.string();
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), flag.data(), fd.data(), folder.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return;
  }
  control_ = pair[0];
  pid_ = pid;
}

AgentProcess::~AgentProcess() {
  if (control_ >= 0) ::close(control_);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<std::string> AgentProcess::command(const std::string& line) {
  if (control_ < 0) return std::nullopt;
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(control_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    written += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return answer;
    }
    char buffer[512];
    const ssize_t n = ::read(control_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

int AgentProcess::quit() {
  if (pid_ <= 0) return -1;
  (void)command("quit");
  ::close(control_);
  control_ = -1;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> agent_main(int argc, char** argv) {
  if (argc != 4 || argv[1] != kAgentFlag) return std::nullopt;
  return run_agent(std::stoi(argv[2]), argv[3]);
}

}  // namespace tovek::soak
