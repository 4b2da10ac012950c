// Startup of the real program against a minimal GTK + WebKitGTK program doing the same serial steps
// (minimal_shell.cpp), interleaved in the same run: time from process start until the window asks for
// the application page (the first request for /app) and until that page has loaded (its load event,
// reported back to the page server).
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
#include <optional>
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
    const std::string body = path == "/app" ? "<!doctype html><title>app</title><p>app</p>"
                                              "<script>addEventListener('load', () => fetch('/loaded'));</script>"
                                            : "";
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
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

// One start of a program: milliseconds from process start to the first request for /app and to the
// application page's load event; nothing when the page did not load.
struct Startup {
  double to_request_ms = 0;
  double to_loaded_ms = 0;
};

std::optional<Startup> start_once(const std::vector<std::string>& argv) {
  const std::string env_app_url = "TOVEK_APP_URL=" + app_url();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_app_url.c_str()));
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  server().reset();
  const auto started = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return std::nullopt;
  Clock::time_point navigated;
  Clock::time_point loaded;
  const bool ok = server().wait_for("/app", navigated, std::chrono::seconds(120)) &&
                  server().wait_for("/loaded", loaded, std::chrono::seconds(120));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ok) return std::nullopt;
  return Startup{std::chrono::duration<double, std::milli>(navigated - started).count(),
                 std::chrono::duration<double, std::milli>(loaded - started).count()};
}

std::vector<std::string> minimal_program() {
  return {(self_dir() / "tovek_minimal_shell").string(), std::string(TOVEK_START_PAGE), app_url() + "app"};
}
std::vector<std::string> real_program() { return {(self_dir() / "tovek").string()}; }

// Both programs in turn within every iteration, the order swapped from one iteration to the next, after
// one untimed start of each (first-run work, font and shader caches), so that neither gets the cold or
// the warm machine alone.
void BM_StartupOfTheProgramAgainstAMinimalOne(benchmark::State& state) {
  if (!start_once(minimal_program()) || !start_once(real_program())) {
    state.SkipWithError("a program did not load the application page");
    return;
  }
  Startup minimal_sum;
  Startup real_sum;
  bool real_first = false;
  for (auto _ : state) {
    std::optional<Startup> minimal;
    std::optional<Startup> real;
    if (real_first) real = start_once(real_program());
    minimal = start_once(minimal_program());
    if (!real_first) real = start_once(real_program());
    real_first = !real_first;
    if (!minimal || !real) {
      state.SkipWithError("a program did not load the application page");
      return;
    }
    state.SetIterationTime(real->to_loaded_ms / 1000);
    minimal_sum.to_request_ms += minimal->to_request_ms;
    minimal_sum.to_loaded_ms += minimal->to_loaded_ms;
    real_sum.to_request_ms += real->to_request_ms;
    real_sum.to_loaded_ms += real->to_loaded_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["minimal_to_app_request_ms"] = minimal_sum.to_request_ms / n;
  state.counters["minimal_to_app_loaded_ms"] = minimal_sum.to_loaded_ms / n;
  state.counters["tovek_to_app_request_ms"] = real_sum.to_request_ms / n;
  state.counters["tovek_to_app_loaded_ms"] = real_sum.to_loaded_ms / n;
  state.counters["request_ratio"] = real_sum.to_request_ms / minimal_sum.to_request_ms;
  state.counters["loaded_ratio"] = real_sum.to_loaded_ms / minimal_sum.to_loaded_ms;
}
BENCHMARK(BM_StartupOfTheProgramAgainstAMinimalOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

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
