#include "soak/process_sample.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tovek::soak {

std::optional<ProcessSample> sample_process(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  if (!status) return std::nullopt;
  ProcessSample sample;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) sample.rss_kib = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) sample.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc / "fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++sample.fds;
  }
  // The children of every thread: a process is the child of the thread that started it.
  for (auto it = std::filesystem::directory_iterator(proc / "task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream children(it->path() / "children");
    for (pid_t child; children >> child;) ++sample.children;
  }
  return sample;
}

std::string open_descriptors(pid_t pid) {
  std::map<std::string, int> kinds;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    // "socket:[1234]" and "pipe:[1234]" by kind only.
    if (const auto bracket = target.find(":["); bracket != std::string::npos && !target.starts_with("anon_inode")) {
      target.erase(bracket);
    }
    ++kinds[target];
  }
  std::string out;
  for (const auto& [kind, count] : kinds) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  return out;
}

namespace {

template <typename T>
std::string spread(std::vector<T> values, const char* unit) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  std::ostringstream out;
  out << values.front() << "/" << values[values.size() / 2] << "/" << values.back() << unit;
  return out.str();
}

}  // namespace

std::string describe(const std::vector<ProcessSample>& samples) {
  std::vector<double> rss;
  std::vector<int> fds, threads, children;
  for (const auto& s : samples) {
    rss.push_back(static_cast<double>(s.rss_kib * 10 / 1024) / 10.0);
    fds.push_back(s.fds);
    threads.push_back(s.threads);
    children.push_back(s.children);
  }
  return "rss " + spread(rss, " MiB") + ", fds " + spread(fds, "") + ", threads " + spread(threads, "") +
         ", child processes " + spread(children, "") + " (min/median/max of " + std::to_string(samples.size()) +
         " samples)";
}

}  // namespace tovek::soak
