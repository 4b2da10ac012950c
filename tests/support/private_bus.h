// A message bus with no activatable services, started for one test and stopped at its end.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/crypto.h"

namespace tovek::test_support {

class PrivateBus {
 public:
  // Its socket and configuration live under the session's root when the test runs in one, else
  // under /tmp. address() is empty when dbus-daemon could not be started.
  PrivateBus() {
    const char* root = std::getenv("TOVEK_SESSION_ROOT");
    dir_ = std::filesystem::path(root ? root : "/tmp") / ("bus-" + core::random_hex(4));
    std::filesystem::create_directories(dir_);
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    const std::string command =
        "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    char line[512];
    if (out && std::fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::strlen(line) - 1);
    if (out && std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    if (out) ::pclose(out);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = 0;
};

}  // namespace tovek::test_support
