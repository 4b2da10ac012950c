// Startup of the real program against a minimal GTK + WebKitGTK program, in the same run: time from
// process start until the window leaves its start page for the application (the first request for /app)
// and until the application page has loaded (its load event, reported back to the page server).
// Needs a display and a session bus; without a display it runs itself under a private desktop session.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A loopback page server that notes when each path was first asked for.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port() const { return port_; }

  void reset() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // When `path` was first asked for; false when it was not within `bound`.
  bool wait_for(const std::string& path, Clock::time_point& at, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    const bool got = changed_.wait_for(lock, bound, [&] { return seen_.count(path) != 0; });
    if (got) at = seen_[path];
    return got;
  }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::thread([this, client] { answer(client); }).detach();
    }
  }

  void answer(int client) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto now = Clock::now();
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      seen_.emplace(path, now);
    }
    changed_.notify_all();
    const std::string body =
        path == "/app" ? "<!doctype html><title>app</title><p>app</p>"
                         "<script>addEventListener('load', () => fetch('/loaded'));</script>"
                       : "";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> seen_;
};

std::filesystem::path self_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

PageServer& server() {
  static PageServer s;
  return s;
}

std::string app_url() { return "http://127.0.0.1:" + std::to_string(server().port()) + "/"; }

void run_program(benchmark::State& state, const std::vector<std::string>& argv) {
  double navigated_ms = 0;
  double loaded_ms = 0;
  const std::string env_app_url = "TOVEK_APP_URL=" + app_url();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_app_url.c_str()));
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  for (auto _ : state) {
    server().reset();
    const auto started = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
      state.SkipWithError("could not start the program");
      return;
    }
    Clock::time_point navigated;
    Clock::time_point loaded;
    const bool ok = server().wait_for("/app", navigated, std::chrono::seconds(120)) &&
                    server().wait_for("/loaded", loaded, std::chrono::seconds(120));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ok) {
      state.SkipWithError("the application page did not load");
      return;
    }
    const double seconds = std::chrono::duration<double>(loaded - started).count();
    state.SetIterationTime(seconds);
    navigated_ms += std::chrono::duration<double, std::milli>(navigated - started).count();
    loaded_ms += seconds * 1000;
  }
  state.counters["to_app_request_ms"] = navigated_ms / static_cast<double>(state.iterations());
  state.counters["to_app_loaded_ms"] = loaded_ms / static_cast<double>(state.iterations());
}

double g_minimal_loaded_ms = 0;
double g_minimal_request_ms = 0;

void BM_MinimalWebKitProgram(benchmark::State& state) {
  const std::string start_page = std::string(TOVEK_START_PAGE);
  run_program(state, {(self_dir() / "tovek_minimal_shell").string(), start_page, app_url() + "app"});
  g_minimal_loaded_ms = state.counters["to_app_loaded_ms"];
  g_minimal_request_ms = state.counters["to_app_request_ms"];
}

void BM_TovekProgram(benchmark::State& state) {
  run_program(state, {(self_dir() / "tovek").string()});
  if (g_minimal_loaded_ms > 0) {
    state.counters["loaded_ratio_to_minimal"] = state.counters["to_app_loaded_ms"] / g_minimal_loaded_ms;
    state.counters["request_ratio_to_minimal"] = state.counters["to_app_request_ms"] / g_minimal_request_ms;
  }
}

// The minimal program first, so the real program's ratio can be computed in the same run.
BENCHMARK(BM_MinimalWebKitProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TovekProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    // A private desktop session (virtual display, session bus, own HOME) for the window.
    std::vector<char*> args{const_cast<char*>(TOVEK_WITH_SESSION), const_cast<char*>("desktop"),
                            const_cast<char*>("/proc/self/exe")};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args[2] = const_cast<char*>(self.c_str());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
