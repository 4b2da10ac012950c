#include "soak/soak_agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "device/activity/activity_record.h"
#include "device/client/link.h"
#include "device/client/mailbox.h"
#include "device/client/runtime.h"
#include "device/commands/device_commands.h"
#include "device/device_state.h"
#include "test_material.h"

namespace tovek::soak {
namespace {

namespace device = tovek::device;
namespace client = tovek::device::client;

// The next line of the control socket without its line feed; false at its end.
bool read_line(int fd, std::string& pending, std::string& line) {
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

bool write_line(int fd, std::string line) {
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int run_agent(int control_fd, const std::filesystem::path& root) {
  // The commands' processes must not hold the control socket open.
  ::fcntl(control_fd, F_SETFD, FD_CLOEXEC);
  // The program's runtime: its async threads, the link's thread and its pool for blocking work.
  client::DeviceRuntime runtime;
  client::LinkEnv env;
  env.runtime = runtime.executor();
  env.link = runtime.link_executor();
  env.blocking = runtime.blocking();
  env.trust_anchors_pem = test_material::text("ca.pem");  // the test gateway's CA, whatever the build profile
  // A tenth of the usual back-off, so that a hundred reconnects take seconds rather than minutes.
  env.timings.backoff_unit = std::chrono::milliseconds(50);
  const auto link_env = std::make_shared<const client::LinkEnv>(client::complete_env(std::move(env)));

  device::DeviceStateConfig config;
  config.data_folder = root / "data";
  config.home = root / "home";
  config.own_folders = {root / "data", root / "state"};
  config.version = "soak";
  config.hostname = "soak-host";
  // A cgroup v2 subtree handed in (the agent bench makes one), in place of the systemd manager's scope.
  if (const char* subtree = std::getenv("TOVEK_SOAK_EXEC_SUBTREE"); subtree && *subtree) {
    device::ops::OpsContextOptions options;
    options.control_groups = [path = std::string(subtree)](int) -> std::expected<std::string, std::string> {
      return path;
    };
    config.ops = device::ops::OpsContext::create(config.home, config.own_folders, options);
  }
  // The platform's key stores (the Secret Service, else the protected key file) and the tests' signer.
  const std::string signer = test_material::signer_public_key();
  const std::string_view signer_texts[] = {signer};
  config.request_signer_keys = device::RequestSignerKeys::from_texts(signer_texts);

  device::DeviceRegistration registration;
  registration.state = device::create_device_state(std::move(config));
  registration.link_slot = std::make_shared<client::LinkSlot>(link_env);
  device::activity::ActivityRecordOptions record;
  record.folder = root / "state";
  registration.activity = std::make_shared<device::activity::ActivityRecord>(std::move(record));
  device::activity::install_record(registration.activity);

  std::string pending;
  std::string line;
  int exit_code = 0;
  while (read_line(control_fd, pending, line)) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    if (words[0] == "quit") break;
    std::optional<boost::asio::awaitable<device::CommandResult>> body;
    if (words[0] == "pair" && words.size() == 4) {
      body.emplace(device::device_complete(&registration, words[1], words[2], words[3]));
    } else if (words[0] == "pause" || words[0] == "resume") {
      body.emplace(device::device_set_paused(&registration, words[0] == "pause"));
    } else if (words[0] == "forget") {
      body.emplace(device::device_forget(&registration));
    }
    if (!body) {
      write_line(control_fd, "rejected unknown_command");
      continue;
    }
    auto done = std::make_shared<client::testing::Mailbox<device::CommandResult>>();
    device::run_device_command(&registration, std::move(*body),
                               [done](device::CommandResult r) { done->push(std::move(r)); });
    const auto result = done->pop(std::chrono::seconds(120));
    const std::string answer = !result            ? "rejected no_answer"
                               : result->resolved ? "resolved " + boost::json::serialize(result->value)
                                                  : "rejected " + std::string(device::to_text(result->rejection));
    if (!write_line(control_fd, answer)) {
      exit_code = 1;
      break;
    }
  }
  // The link stops with its slot's handle; the runtime then ends its threads.
  client::replace_link(*registration.link_slot, std::nullopt);
  device::activity::install_record(nullptr);
  return exit_code;
}

}  // namespace tovek::soak
