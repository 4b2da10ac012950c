// What a gateway sees of the real agent: the soak's agent in a process of its own (device state, link,
// dispatch, operations, the exec supervisor, each command in a control group of its own where this
// process can make a cgroup v2 subtree), paired with the tests' TLS gateway and driven with requests
// signed by the tests' signer. For "exec true", a 4 KiB "read", a 4 KiB "write" and an "exec" printing
// 10 MB, it prints p50 and p99 of sequential requests and the throughput with 8 in flight, each beside
// two baselines measured in the same run, interleaved round by round so that the machine's load falls
// on all alike:
//   local: the same operation done by a small process of its own with the same system calls as the
//          agent's operation (spawn the shell with both outputs piped, drain and wait; open the folder
//          and the file, stat and read; the write's temporary sibling, flush, rename and flush of the
//          folder), asked over a socket pair;
//   echo:  a bare TLS WebSocket echo whose echoing side first does the one Ed25519 verify of the
//          request that the agent must do.
// "added" is the agent's p50 less both baselines' p50; the throughput ratio is the agent's against the
// slower baseline (the bottleneck). Then 100 MB and 1 GB of output, sequentially, against the local
// shell running the same command into `| cat >/dev/null`. AGENT_BENCH_ROUNDS (default 5) and
// AGENT_BENCH_REQUESTS (default 200 per round and kind; a tenth of it for 10 MB, fewer for the larger
// outputs) size it; AGENT_BENCH_ONLY=<text> keeps the operations whose name begins with it. It measures;
// it asserts nothing. AGENT_BENCH_GROUPS=0 contains the commands by the subreapers alone.
// A last table gives the CPU one request costs with 8 in flight, by process (the agent's threads, the
// exec supervisor with the run helpers and shells it reaped, this driver), beside the local side's, so
// that a ratio can be told apart as a CPU budget or a wait.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "device/client/test_gateway.h"
#include "device/client/tls_config.h"
#include "device/ops/linux/helper_protocol.h"
#include "device/ops/test_control_group.h"
#include "device/protocol/request_task.h"
#include "device/protocol/signing_text.h"
#include "soak/agent_process.h"
#include "test_material.h"
#include "test_request_signer.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = tovek::core::json;
namespace client = tovek::device::client;
using client::testing::GatewayConn;
using client::testing::ServerFrame;
using client::testing::TestGateway;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kInFlight = 8;
constexpr std::size_t kSmallFile = 4096;
constexpr const char* kTenMegabytes = "head -c 10000000 /dev/zero";
constexpr const char* kHundredMegabytes = "head -c 100000000 /dev/zero";
constexpr const char* kGigabyte = "head -c 1000000000 /dev/zero";
constexpr std::string_view kLocalFlag = "--local-ops";

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// ---- The local operations, in a small process of their own ---------------------------------------

// As the agent starts a command: /bin/sh -c in a process group of its own, both outputs piped and
// drained, waited for.
bool run_shell(const std::string& command) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string sh = "/bin/sh", c = "-c", dashes = "--", text = command;
  char* argv[] = {sh.data(), c.data(), dashes.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc == 0) {
    static thread_local std::vector<char> scratch(1 << 16);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (pollfd& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        if (::read(p.fd, scratch.data(), scratch.size()) <= 0) {
          p.fd = -1;
          --open;
        }
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As the agent reads: the folder, the file in it, its size, one read.
bool read_small(const std::string& folder, const char* name) {
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::close(dir);
  if (fd < 0) return false;
  struct stat st {};
  char buffer[kSmallFile + 1];
  const ssize_t n = ::fstat(fd, &st) == 0 ? ::read(fd, buffer, sizeof buffer) : -1;
  ::close(fd);
  return n == static_cast<ssize_t>(kSmallFile);
}

// As the agent writes: the folder, the target looked at, a temporary sibling with the target's mode,
// flushed to stable storage, renamed over the target, then the folder flushed.
bool write_small(const std::string& folder, const char* name, int worker) {
  static const std::string content(kSmallFile, 'w');
  const std::string temporary = std::string(".") + name + "." + std::to_string(worker) + ".tmp";
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat target {};
  const bool exists = ::fstatat(dir, name, &target, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  if (ok && exists) ::fchmod(fd, target.st_mode & 07777);
  ok = ok && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dir, temporary.c_str(), dir, name) == 0;
  if (!ok) ::unlinkat(dir, temporary.c_str(), 0);
  if (ok) {
    const int sync = ::open(("/proc/self/fd/" + std::to_string(dir)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync >= 0) {
      ::fsync(sync);
      ::close(sync);
    }
  }
  ::close(dir);
  return ok;
}

// Lines "<id> <op>" in, "<id> ok|failed" out; up to eight at once, one thread each.
int local_ops_main(int fd, const std::string& home) {
  std::mutex out;
  std::vector<std::thread> workers;
  std::vector<std::string> queue;
  std::condition_variable ready;
  bool ended = false;
  for (std::size_t w = 0; w < kInFlight; ++w) {
    workers.emplace_back([&, w] {
      for (;;) {
        std::string line;
        {
          std::unique_lock lock(out);
          ready.wait(lock, [&] { return ended || !queue.empty(); });
          if (queue.empty()) return;
          line = std::move(queue.front());
          queue.erase(queue.begin());
        }
        const auto space = line.find(' ');
        const std::string id = line.substr(0, space), op = line.substr(space + 1);
        bool ok = false;
        if (op == "exec_true") ok = run_shell("true");
        if (op == "read") ok = read_small(home + "/bench", "small.txt");
        if (op == "write") ok = write_small(home + "/bench", "written.txt", static_cast<int>(w));
        if (op.starts_with("sh ")) ok = run_shell(op.substr(3));
        const std::string answer = id + (ok ? " ok\n" : " failed\n");
        std::lock_guard lock(out);
        (void)!::write(fd, answer.data(), answer.size());
      }
    });
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::lock_guard lock(out);
      queue.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      ready.notify_one();
    }
  }
  {
    std::lock_guard lock(out);
    ended = true;
  }
  ready.notify_all();
  for (auto& t : workers) t.join();
  return 0;
}

class LocalOps {
 public:
  explicit LocalOps(const std::string& home) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 100);
    std::string self = "/proc/self/exe", flag(kLocalFlag), fd = "100", folder = home;
    char* argv[] = {self.data(), flag.data(), fd.data(), folder.data(), nullptr};
    if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    fd_ = pair[0];
  }
  pid_t pid() const { return pid_; }
  ~LocalOps() {
    ::close(fd_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool send(const std::string& id, const std::string& op) {
    const std::string line = id + " " + op + "\n";
    return ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The id of the next answer; empty when it failed or the helper is gone.
  std::string next() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        const auto space = line.find(' ');
        return line.substr(space + 1) == "ok" ? line.substr(0, space) : std::string();
      }
      char buffer[512];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string pending_;
};

// ---- The TLS echo with one verify ------------------------------------------------------------------

struct Signed {
  std::string message;
  std::string signing_text;
  tovek::core::Ed25519Signature signature{};
};

class Echo {
 public:
  using Stream = beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>>;

  explicit Echo(std::map<std::string, Signed>& sent, std::mutex& sent_mutex)
      : gateway_(
            [&sent, &sent_mutex](GatewayConn& conn) {
              const auto verifier = tovek::core::Ed25519PublicKey::from_bytes(
                  *tovek::core::base64url_decode(tovek::test_material::signer_public_key()));
              for (;;) {
                ServerFrame f = conn.read();
                if (f.kind != ServerFrame::Kind::text || !verifier) return;
                bool verified = false;
                {
                  std::lock_guard lock(sent_mutex);
                  if (const auto it = sent.find(f.text); it != sent.end()) {
                    const auto& signature = it->second.signature;
                    verified = verifier->verify(tovek::core::as_bytes(it->second.signing_text),
                                                tovek::core::ByteView(signature.data(), signature.size()));
                  }
                }
                if (!verified || !conn.send_text(f.text)) return;
              }
            },
            {.no_delay = true}) {
    auto tls = client::make_tls_client_context(tovek::test_material::text("ca.pem"));
    if (!tls) return;
    tls_ = *tls;
    stream_ = std::make_unique<Stream>(io_, *tls_);
    beast::error_code ec;
    beast::get_lowest_layer(*stream_).connect({asio::ip::make_address("127.0.0.1"), gateway_.port()}, ec);
    if (ec) return;
    beast::get_lowest_layer(*stream_).set_option(asio::ip::tcp::no_delay(true));
    if (!client::expect_server_name(stream_->next_layer().native_handle(), "127.0.0.1")) return;
    stream_->next_layer().handshake(asio::ssl::stream_base::client, ec);
    if (!ec) stream_->handshake("127.0.0.1:" + std::to_string(gateway_.port()), "/echo", ec);
    ready_ = !ec;
  }
  ~Echo() {
    if (stream_) {
      beast::error_code ec;
      stream_->close(beast::websocket::close_code::normal, ec);
    }
  }
  bool ready() const { return ready_; }
  bool send(const std::string& text) {
    beast::error_code ec;
    stream_->text(true);
    stream_->write(asio::buffer(text), ec);
    return !ec;
  }
  std::string next() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    stream_->read(buffer, ec);
    return ec ? std::string() : beast::buffers_to_string(buffer.data());
  }

 private:
  TestGateway gateway_;
  asio::io_context io_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::unique_ptr<Stream> stream_;
  bool ready_ = false;
};

// ---- CPU accounting ----------------------------------------------------------------------------

// CPU time of a process from /proc/<pid>/stat, in µs: its own threads', and that of the children it has
// reaped (for the exec supervisor: its run helpers, which reaped their shells).
struct CpuTime {
  double own = 0, reaped = 0;
};
CpuTime cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  // After the name: state is field 3; utime, stime, cutime and cstime are fields 14 to 17.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  double utime = 0, stime = 0, cutime = 0, cstime = 0;
  fields >> utime >> stime >> cutime >> cstime;
  const double tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(utime + stime) * tick, (cutime + cstime) * tick};
}

// The agent's child that is the exec supervisor, once it was started; 0 before.
pid_t exec_supervisor_of(pid_t agent) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(agent) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream children(it->path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      comm >> name;
      // The kernel keeps 15 characters of the name.
      if (std::string_view(tovek::device::ops::helper_protocol::kProgramName).starts_with(name)) return child;
    }
  }
  return 0;
}

// CPU spent during the 8-in-flight phases, by process, in µs.
struct CpuSpent {
  double agent = 0, supervisor = 0, tree = 0, driver = 0, local = 0;
};

// ---- Driving ------------------------------------------------------------------------------------------

struct Kind {
  const char* name;
  std::string local_op;
  std::string op;
  json::value args;
  int per_round;
  bool in_flight = true;  // also measured with 8 in flight; else sequentially only
};

struct Figures {
  std::vector<double> agent, local, echo;                // sequential latencies, µs
  double agent_busy = 0, local_busy = 0, echo_busy = 0;  // seconds spent at 8 in flight
  CpuSpent cpu;                                          // and the CPU that took
  std::size_t agent_done = 0, local_done = 0, echo_done = 0;
};

// Runs `count` requests through `send`/`next` with `window` outstanding; the latencies when the window
// is one, each from the moment `send` sets (once its request is prepared and signed, just before it is
// written) to its answer. False when one failed.
using Send = std::function<std::string(std::size_t, Clock::time_point& written)>;
bool drive(std::size_t count, std::size_t window, const Send& send, const std::function<std::string()>& next,
           std::vector<double>* latencies, double* busy) {
  std::map<std::string, Clock::time_point> started;
  const auto begin = Clock::now();
  std::size_t sent = 0, done = 0;
  while (done < count) {
    while (sent < count && started.size() < window) {
      Clock::time_point written;
      const std::string id = send(sent++, written);
      if (id.empty()) return false;
      started[id] = written;
    }
    const std::string id = next();
    const auto it = started.find(id);
    if (it == started.end()) return false;
    if (latencies) latencies->push_back(micros(Clock::now() - it->second));
    started.erase(it);
    ++done;
  }
  if (busy) *busy += std::chrono::duration<double>(Clock::now() - begin).count();
  return true;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto agent = tovek::soak::agent_main(argc, argv)) return *agent;
  if (argc == 4 && argv[1] == kLocalFlag) return local_ops_main(std::atoi(argv[2]), argv[3]);

  const int rounds = setting("AGENT_BENCH_ROUNDS", 5);
  const int per_round = setting("AGENT_BENCH_REQUESTS", 200);
  const std::string only = std::getenv("AGENT_BENCH_ONLY") ? std::getenv("AGENT_BENCH_ONLY") : "";
  const auto root = std::filesystem::temp_directory_path() / ("agent-bench-" + tovek::core::random_hex(6));
  const auto home = root / "home";
  std::filesystem::create_directories(home / "bench");
  std::ofstream(home / "bench" / "small.txt") << std::string(kSmallFile, 'r');
  // The agent keeps its key in a file of its own folder, never in the desktop's keyring.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The commands' control groups, as the program gets them from the user's systemd manager.
  const char* groups = std::getenv("AGENT_BENCH_GROUPS");
  const std::string subtree = groups && std::string_view(groups) == "0"
                                  ? std::string()
                                  : tovek::device::ops::testing::make_scratch_subtree("agent-bench").value_or("");
  if (!subtree.empty()) ::setenv("TOVEK_SOAK_EXEC_SUBTREE", subtree.c_str(), 1);

  std::atomic<GatewayConn*> agent_conn{nullptr};
  std::atomic<TestGateway*> gateway_ptr{nullptr};
  TestGateway gateway(
      [&](GatewayConn& conn) {
        conn.accept_device();
        agent_conn = &conn;
        gateway_ptr.load()->notes().push("connected");
        (void)gateway_ptr.load()->commands().pop(std::chrono::seconds(3600));  // held until the end
      },
      {.no_delay = true});
  gateway_ptr = &gateway;
  int exit_code = 0;
  {
    tovek::soak::AgentProcess agent(root, root / "agent.log");
    const auto paired = agent.command("pair bench-desk tok-bench " + gateway.url());
    const auto connected = gateway.notes().pop(std::chrono::seconds(60));
    std::map<std::string, Signed> echo_sent;
    std::mutex echo_mutex;
    Echo echo(echo_sent, echo_mutex);
    LocalOps local(home.string());
    if (paired.value_or("") != R"(resolved {"ok":true})" || !connected || !echo.ready()) {
      std::fprintf(stderr, "agent_bench: setup failed (pair: %s)\n", paired.value_or("no answer").c_str());
      exit_code = 1;
    } else {
      GatewayConn& conn = *agent_conn.load();
      const tovek::test_material::RequestSigner signer;
      const std::string small = (home / "bench" / "small.txt").string();
      const std::string written = (home / "bench" / "agent-written.txt").string();
      const std::vector<Kind> kinds = {
          {"exec true", "exec_true", "exec", json::object{{"command", "true"}}, per_round},
          {"read 4 KiB", "read", "read", json::object{{"path", small}}, per_round},
          {"write 4 KiB", "write", "write", json::object{{"path", written}, {"content", std::string(kSmallFile, 'w')}},
           per_round},
          {"exec 10 MB out", std::string("sh ") + kTenMegabytes, "exec", json::object{{"command", kTenMegabytes}},
           std::max(1, per_round / 10)},
          {"exec 100 MB out", std::string("sh ") + kHundredMegabytes + " | cat >/dev/null", "exec",
           json::object{{"command", kHundredMegabytes}}, std::max(1, per_round / 40), false},
          {"exec 1 GB out", std::string("sh ") + kGigabyte + " | cat >/dev/null", "exec",
           json::object{{"command", kGigabyte}}, std::max(1, per_round / 200), false},
      };
      std::vector<Figures> figures(kinds.size());
      std::uint64_t serial = 0;
      auto sign = [&](const Kind& k, const std::string& id) {
        const std::uint64_t now = tovek::device::protocol::system_wall_clock_ms();
        return signer.request("bench-desk", id, k.op, k.args, now + 60000, now);
      };
      for (int round = 0; round < rounds && exit_code == 0; ++round) {
        for (std::size_t k = 0; k < kinds.size() && exit_code == 0; ++k) {
          const Kind& kind = kinds[k];
          if (!only.empty() && !std::string_view(kind.name).starts_with(only)) continue;
          Figures& f = figures[k];
          const auto count = static_cast<std::size_t>(kind.per_round);
          // Signing is part of each send, the same for the agent and the echo.
          auto agent_send = [&](std::size_t, Clock::time_point& written) {
            const std::string id = "b" + std::to_string(serial++);
            const std::string text = sign(kind, id);
            written = Clock::now();
            return conn.send_text(text) ? id : std::string();
          };
          auto agent_next = [&]() -> std::string {
            const ServerFrame answer = conn.read();
            const auto parsed = json::parse_strict(answer.text);
            if (!parsed || !parsed->is_object()) return {};
            const auto& o = parsed->as_object();
            const json::value* ok = json::find(o, "ok");
            const json::string* id = json::find_string(o, "id");
            if (ok == nullptr || !ok->is_bool() || !ok->as_bool() || id == nullptr) {
              std::fprintf(stderr, "agent_bench: %s answered %s\n", kind.name, answer.text.substr(0, 200).c_str());
              return {};
            }
            return std::string(*id);
          };
          auto local_send = [&](std::size_t i, Clock::time_point& written) {
            const std::string id = "l" + std::to_string(i);
            written = Clock::now();
            return local.send(id, kind.local_op) ? id : std::string();
          };
          auto local_next = [&] { return local.next(); };
          auto echo_next = [&] { return echo.next(); };
          // The echo's verifier finds each request by its text in a table of those sent.
          auto echo_send_many = [&](std::size_t i, Clock::time_point& written) {
            const std::string id = "e" + std::to_string(serial++);
            const std::uint64_t now = tovek::device::protocol::system_wall_clock_ms();
            const std::uint64_t exp = now + 60000;
            Signed s;
            s.signing_text = tovek::device::protocol::request_signing_text("bench-desk", id, kind.op, exp, kind.args);
            s.message = signer.request("bench-desk", id, kind.op, kind.args, exp, now);
            const auto parsed = json::parse_strict(s.message);
            const auto sig = tovek::core::base64url_decode(std::string(parsed->as_object().at("sig").as_string()));
            std::copy(sig->begin(), sig->end(), s.signature.begin());
            const std::string text = s.message;
            {
              std::lock_guard lock(echo_mutex);
              if (i == 0) echo_sent.clear();
              echo_sent.emplace(text, std::move(s));
            }
            written = Clock::now();
            return echo.send(text) ? text : std::string();
          };
          bool ok = drive(count, 1, agent_send, agent_next, &f.agent, nullptr) &&
                    drive(count, 1, local_send, local_next, &f.local, nullptr);
          if (ok && kind.in_flight) {
            ok = drive(count, 1, echo_send_many, echo_next, &f.echo, nullptr);
            const pid_t supervisor = exec_supervisor_of(agent.pid());
            const CpuTime agent_before = cpu_time(agent.pid()), tree_before = cpu_time(supervisor),
                          driver_before = cpu_time(::getpid());
            ok = ok && drive(count, kInFlight, agent_send, agent_next, nullptr, &f.agent_busy);
            const CpuTime agent_after = cpu_time(agent.pid()), tree_after = cpu_time(supervisor),
                          driver_after = cpu_time(::getpid()), local_before = cpu_time(local.pid());
            ok = ok && drive(count, kInFlight, local_send, local_next, nullptr, &f.local_busy);
            const CpuTime local_after = cpu_time(local.pid());
            ok = ok && drive(count, kInFlight, echo_send_many, echo_next, nullptr, &f.echo_busy);
            f.cpu.agent += agent_after.own - agent_before.own;
            if (supervisor > 0) {
              f.cpu.supervisor += tree_after.own - tree_before.own;
              f.cpu.tree += tree_after.own + tree_after.reaped - tree_before.own - tree_before.reaped;
            }
            f.cpu.driver += driver_after.own - driver_before.own;
            f.cpu.local += local_after.own + local_after.reaped - local_before.own - local_before.reaped;
          }
          if (!ok) {
            std::fprintf(stderr, "agent_bench: %s failed in round %d\n", kind.name, round + 1);
            exit_code = 1;
          }
          f.agent_done += count;
          f.local_done += count;
          f.echo_done += count;
        }
      }
      if (exit_code == 0) {
        std::printf(
            "agent_bench: through the real agent (its own process, exec supervisor, TLS link) against the "
            "tests' gateway; commands contained %s; %d rounds, load average %.2f, %u cores\n",
            subtree.empty() ? "by the subreapers only (no cgroup v2 subtree here)" : "in control groups", rounds,
            load_average(), std::thread::hardware_concurrency());
        std::printf("%-15s %9s %9s | %9s %9s | %9s %9s | %9s | %9s %9s %9s %6s\n", "operation", "agent p50", "p99",
                    "local p50", "p99", "echo p50", "p99", "added p50", "agent/s", "local/s", "echo/s", "ratio");
        for (std::size_t k = 0; k < kinds.size(); ++k) {
          if (!kinds[k].in_flight || figures[k].agent.empty()) continue;
          const Figures& f = figures[k];
          const double a50 = percentile(f.agent, 0.5), l50 = percentile(f.local, 0.5), e50 = percentile(f.echo, 0.5);
          const double agent_rate = f.agent_done / f.agent_busy, local_rate = f.local_done / f.local_busy,
                       echo_rate = f.echo_done / f.echo_busy;
          std::printf("%-15s %9.0f %9.0f | %9.0f %9.0f | %9.0f %9.0f | %+9.0f | %9.0f %9.0f %9.0f %6.2f\n",
                      kinds[k].name, a50, percentile(f.agent, 0.99), l50, percentile(f.local, 0.99), e50,
                      percentile(f.echo, 0.99), a50 - l50 - e50, agent_rate, local_rate, echo_rate,
                      agent_rate / std::min(local_rate, echo_rate));
        }
        std::printf(
            "(latencies in µs; added = agent p50 - local p50 - echo p50; ratio = agent/s over the slower "
            "baseline)\n");
        std::printf("%-15s %9s %9s %9s %9s %9s | %9s\n", "cpu, 8 at once", "agent", "exec tree", "supervisor", "driver",
                    "agent sum", "local");
        for (std::size_t k = 0; k < kinds.size(); ++k) {
          if (!kinds[k].in_flight || figures[k].agent.empty()) continue;
          const Figures& f = figures[k];
          const double n = static_cast<double>(f.agent_done);
          std::printf("%-15s %9.0f %9.0f %9.0f %9.0f %9.0f | %9.0f\n", kinds[k].name, f.cpu.agent / n, f.cpu.tree / n,
                      f.cpu.supervisor / n, f.cpu.driver / n, (f.cpu.agent + f.cpu.tree + f.cpu.driver) / n,
                      f.cpu.local / n);
        }
        std::printf(
            "(CPU µs per request with 8 in flight: the agent's threads; the exec supervisor with its run helpers "
            "and shells, and of that the supervisor alone; this program, which signs, sends and reads, and holds the "
            "gateway; the local side "
            "with its shells; from /proc in clock ticks)\n");
        std::printf("%-15s %9s %9s | %9s %9s | %6s\n", "output", "agent p50", "p99", "| cat p50", "p99", "ratio");
        for (std::size_t k = 0; k < kinds.size(); ++k) {
          if (kinds[k].in_flight || figures[k].agent.empty()) continue;
          const Figures& f = figures[k];
          const double a50 = percentile(f.agent, 0.5), l50 = percentile(f.local, 0.5);
          std::printf("%-15s %9.0f %9.0f | %9.0f %9.0f | %6.2f\n", kinds[k].name, a50, percentile(f.agent, 0.99), l50,
                      percentile(f.local, 0.99), a50 / l50);
        }
        std::printf(
            "(sequential, latencies in µs; the local side runs the same command into `| cat >/dev/null`; "
            "ratio = agent p50 over it)\n");
      }
    }
    gateway.commands().push("done");
    if (agent.quit() != 0 && exit_code == 0) exit_code = 1;
  }
  // With the groups the agent kept idle in it, once the agent has ended.
  if (!subtree.empty() && !tovek::device::ops::testing::remove_scratch_subtree(subtree)) {
    std::fprintf(stderr, "agent_bench: the control group subtree %s was left\n", subtree.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return exit_code;
}
