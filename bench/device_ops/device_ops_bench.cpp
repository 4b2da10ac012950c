// Costs of the device operations, each against a baseline doing the same work in the same run, the two
// timed in turn within every iteration so that the machine's load falls on both alike:
// - exec of `true`, from a process the size of the UI process (about 150 MB touched, over a thousand
//   mappings and tens of gigabytes reserved, as the web engine leaves it), against posix_spawn of
//   `sh -c true` from a small process, contained by the subreapers alone and in a control group of its
//   own (where the benchmark can make a cgroup v2 subtree); a fork of the large process (how exec once
//   started) is shown for scale;
// - exec printing 1 MB and 100 MB, against the same command piped to `cat >/dev/null` from the small
//   process (a baseline with a `cat` process of its own more than the operation has);
// - "read" of 4 KiB, 64 KiB and 256 KiB of ASCII text in a folder below the home (where the operation
//   also compares the identity of every folder above the file with the denied entries) and directly in
//   the home folder (which the operation holds open), and 256 KiB of Cyrillic text, against open,
//   fstat, read and close;
// - "write" of the same sizes against a temporary file written, fsynced, renamed over the target and the
//   folder fsynced (the same durability the operation gives).
// Each ratio is the operation's time over its baseline's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "device/ops/operations.h"
#include "device/ops/test_control_group.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ops = tovek::device::ops;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// posix_spawn of `sh -c command` and its wait; the baseline's work.
void spawn_and_wait(const char* command) {
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A small process, forked before this one grows: it runs a command on request and reports how long the
// spawn and wait took, measured on its side, so the pipe between the two is not counted.
class SmallProcess {
 public:
  SmallProcess() {
    int request[2];
    int reply[2];
    if (::pipe(request) != 0 || ::pipe(reply) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(request[1]);
      ::close(reply[0]);
      serve(request[0], reply[1]);
    }
    ::close(request[0]);
    ::close(reply[1]);
    to_ = request[1];
    from_ = reply[0];
  }
  ~SmallProcess() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Seconds the small process spent running `command`.
  double run(const std::string& command) {
    const std::uint32_t length = static_cast<std::uint32_t>(command.size());
    if (::write(to_, &length, sizeof length) != sizeof length ||
        ::write(to_, command.data(), length) != static_cast<ssize_t>(length)) {
      return 0;
    }
    double seconds = 0;
    if (::read(from_, &seconds, sizeof seconds) != sizeof seconds) return 0;
    return seconds;
  }

 private:
  [[noreturn]] static void serve(int in, int out) {
    for (;;) {
      std::uint32_t length = 0;
      if (::read(in, &length, sizeof length) != sizeof length) ::_exit(0);
      std::string command(length, '\0');
      for (std::size_t got = 0; got < length;) {
        const ssize_t n = ::read(in, command.data() + got, length - got);
        if (n <= 0) ::_exit(0);
        got += static_cast<std::size_t>(n);
      }
      const auto start = Clock::now();
      spawn_and_wait(command.c_str());
      const double seconds = seconds_since(start);
      if (::write(out, &seconds, sizeof seconds) != sizeof seconds) ::_exit(0);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Forked at start-up, while this process is still small.
SmallProcess& small_process() {
  static SmallProcess process;
  return process;
}
const bool g_small_process_started = (small_process(), true);

// Makes this process look like the UI process to the kernel: resident memory, many mappings, a large
// reserved address space. Once, before the first exec.
void grow_to_ui_size() {
  static const bool grown = [] {
    constexpr std::size_t kResident = 150u << 20;
    auto* resident =
        static_cast<char*>(::mmap(nullptr, kResident, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (resident != MAP_FAILED) {
      for (std::size_t i = 0; i < kResident; i += 4096) resident[i] = 1;
    }
    // Small mappings whose protections alternate, so the kernel cannot merge them.
    for (int i = 0; i < 1300; ++i) {
      void* m = ::mmap(nullptr, 64 << 10, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) break;
      static_cast<char*>(m)[0] = 1;
      if (i % 2) ::mprotect(m, 64 << 10, PROT_READ);
    }
    for (int i = 0; i < 16; ++i) {
      ::mmap(nullptr, std::size_t{4} << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    return true;
  }();
  (void)grown;
}

// The agent's runtime: a few threads; each exec runs on it as a request task does.
asio::thread_pool& runtime() {
  static asio::thread_pool pool(2);
  return pool;
}

std::shared_ptr<const ops::OpsContext> exec_context() {
  static auto ctx = ops::OpsContext::create(fs::temp_directory_path(), {});
  return ctx;
}

ops::OpOutcome exec_once(const std::string& command, const ops::OpsContext& ctx = *exec_context()) {
  ops::CancelSignal cancel(runtime().get_executor());
  const boost::json::value args{{"command", command}};
  return asio::co_spawn(runtime(), ops::exec_command(ctx, args, cancel), asio::use_future).get();
}

// The way exec used to start: a fork of the whole (large) process.
void fork_and_exec(const char* command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    ::execv("/bin/sh", argv);
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
}

void report(benchmark::State& state, double op_s, double base_s, const char* unit, double scale) {
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string("op_") + unit] = op_s / n * scale;
  state.counters[std::string("baseline_") + unit] = base_s / n * scale;
  state.counters["ratio"] = base_s > 0 ? op_s / base_s : 0;
}

void BM_ExecTrue(benchmark::State& state) {
  grow_to_ui_size();
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = exec_once("true");
    op_s += seconds_since(t0);
    if (!r) state.SkipWithError("exec failed");
    base_s += small_process().run("true");
  }
  report(state, op_s, base_s, "ms", 1e3);
  state.SetLabel("in-process exec, no link");
}
BENCHMARK(BM_ExecTrue)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A cgroup v2 subtree of the benchmark's own, below its group, for the control group mode; empty where
// none can be made (the benchmark then says so).
const std::string& bench_subtree() {
  // Never destroyed: the handler at exit still needs it.
  static const std::string* path = [] {
    auto* out = new std::string(ops::testing::make_scratch_subtree("tovek-exec-bench").value_or(""));
    if (!out->empty()) std::atexit([] { ops::testing::remove_scratch_subtree(bench_subtree()); });
    return out;
  }();
  return *path;
}

// Exec with each run in a control group of its own, below bench_subtree() (which must not be empty).
const ops::OpsContext& grouped_exec_context() {
  static const auto ctx = [] {
    ops::OpsContextOptions options;
    options.control_groups = [](int) -> std::expected<std::string, std::string> { return bench_subtree(); };
    return ops::OpsContext::create(fs::temp_directory_path(), {}, options);
  }();
  return *ctx;
}

// The same with each run in a control group of its own: a mkdir, the shell's move into the group, the
// group frozen, killed, found empty and removed.
void BM_ExecTrueInAControlGroup(benchmark::State& state) {
  if (bench_subtree().empty()) {
    state.SkipWithError("no writable cgroup v2 subtree here");
    return;
  }
  grow_to_ui_size();
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = exec_once("true", grouped_exec_context());
    op_s += seconds_since(t0);
    if (!r) state.SkipWithError("exec failed");
    base_s += small_process().run("true");
  }
  report(state, op_s, base_s, "ms", 1e3);
}
BENCHMARK(BM_ExecTrueInAControlGroup)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Eight at once, as a connection may have them in flight, kept full for a batch of 64: runs per second of
// the in-process exec (argument 1: each run in a control group of its own) against eight threads that
// each posix_spawn and wait for the shell.
void BM_ExecTrueEightAtOnce(benchmark::State& state) {
  constexpr int kBatch = 64;
  constexpr int kWidth = 8;
  const bool in_groups = state.range(0) != 0;
  if (in_groups && bench_subtree().empty()) {
    state.SkipWithError("no writable cgroup v2 subtree here");
    return;
  }
  const ops::OpsContext& ctx = in_groups ? grouped_exec_context() : *exec_context();
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::atomic<int> next{0};
    auto lane = [&]() -> asio::awaitable<void> {
      while (next.fetch_add(1) < kBatch) {
        ops::CancelSignal cancel(co_await asio::this_coro::executor);
        const boost::json::value args{{"command", "true"}};
        if (!co_await ops::exec_command(ctx, args, cancel)) state.SkipWithError("exec failed");
      }
    };
    std::vector<std::future<void>> lanes;
    for (int i = 0; i < kWidth; ++i) lanes.push_back(asio::co_spawn(runtime(), lane(), asio::use_future));
    for (auto& l : lanes) l.get();
    op_s += seconds_since(t0);
    t0 = Clock::now();
    std::atomic<int> spawned{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWidth; ++i) {
      threads.emplace_back([&] {
        while (spawned.fetch_add(1) < kBatch) spawn_and_wait("true");
      });
    }
    for (auto& t : threads) t.join();
    base_s += seconds_since(t0);
  }
  const double runs = static_cast<double>(state.iterations()) * kBatch;
  state.counters["op_per_s"] = runs / op_s;
  state.counters["baseline_per_s"] = runs / base_s;
  state.counters["ratio"] = base_s / op_s;
  state.SetLabel("in-process exec, no link; ratio = op/s over baseline/s");
}
BENCHMARK(BM_ExecTrueEightAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// For scale, not a target: what each exec cost when the agent forked itself, against the same baseline.
// Its own benchmark, as the large child's teardown would otherwise fall on the next measurement.
void BM_ForkOfTheUiSizedProcess(benchmark::State& state) {
  grow_to_ui_size();
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    fork_and_exec("true");
    op_s += seconds_since(t0);
    base_s += small_process().run("true");
  }
  report(state, op_s, base_s, "ms", 1e3);
}
BENCHMARK(BM_ForkOfTheUiSizedProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

long max_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ExecOutput(benchmark::State& state) {
  grow_to_ui_size();
  const std::string count = std::to_string(state.range(0));
  const std::string command = "head -c " + count + " /dev/zero";
  const std::string baseline = command + " | cat >/dev/null";
  const long rss_before = max_rss_kb();
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = exec_once(command);
    op_s += seconds_since(t0);
    if (!r || r->as_object().at("exitCode") != 0) state.SkipWithError("exec failed");
    base_s += small_process().run(baseline);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  report(state, op_s, base_s, "ms", 1e3);
  // Growth of the peak memory over the run: the capture keeps 64 KiB per stream, whatever is printed.
  state.counters["peak_rss_growth_kb"] = static_cast<double>(max_rss_kb() - rss_before);
  state.SetLabel("in-process exec; baseline pipes to an extra cat");
}
BENCHMARK(BM_ExecOutput)->Arg(1'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// A folder of its own for the file benchmarks, on the same file system as the temporary folder.
struct BenchFolder {
  BenchFolder() : path(fs::temp_directory_path() / ("tovek-ops-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~BenchFolder() { fs::remove_all(path); }
  fs::path path;
};

std::string text_of(std::size_t size) {
  std::string s(size, 'x');
  for (std::size_t i = 79; i < size; i += 80) s[i] = '\n';
  return s;
}

// The bare form of a read: open, size, read (a short read is the end), close. The buffer is aligned so
// that where the heap puts it cannot slow the kernel's copy (the operation places its own the same way).
std::size_t plain_read(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  ::fstat(fd, &st);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::size_t room = (size + 1 + 63) / 64 * 64;
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(64, room)), &std::free);
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(fd, buffer.get() + got, size + 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
    if (got >= size) break;
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.get());
  return got;
}

// A home folder with a credential folder in it, so the operations compare identities as they do in a
// real home.
std::shared_ptr<const ops::OpsContext> home_context(const BenchFolder& folder) {
  fs::create_directories(folder.path / "home/.ssh");
  fs::create_directories(folder.path / "home/docs");
  auto ctx = ops::OpsContext::create(folder.path / "home", {});
  if (ctx->denied_ids().empty()) std::abort();
  return ctx;
}

// Text in another script: Cyrillic words, two bytes a letter, between ASCII spaces and line ends.
std::string cyrillic_text_of(std::size_t size) {
  const std::string word = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";  // "привет "
  std::string s;
  while (s.size() + word.size() <= size) s += word;
  s.resize(size, '\n');
  return s;
}

void read_against_plain(benchmark::State& state, const std::string& text, const char* where = "home/docs/data.txt") {
  BenchFolder folder;
  auto ctx = home_context(folder);
  const std::size_t size = text.size();
  const fs::path file = folder.path / where;
  std::ofstream(file, std::ios::binary) << text;
  const boost::json::value args{{"path", file.string()}};
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = ops::read_file(*ctx, args);
    op_s += seconds_since(t0);
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
    r = {};
    const auto t1 = Clock::now();
    if (plain_read(file.c_str()) != size) state.SkipWithError("plain read failed");
    base_s += seconds_since(t1);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  report(state, op_s, base_s, "us", 1e6);
}

void BM_Read(benchmark::State& state) { read_against_plain(state, text_of(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_Read)->Arg(4096)->Arg(65536)->Arg(262144)->UseRealTime();

void BM_ReadInTheHomeFolder(benchmark::State& state) {
  read_against_plain(state, text_of(static_cast<std::size_t>(state.range(0))), "home/data.txt");
}
BENCHMARK(BM_ReadInTheHomeFolder)->Arg(4096)->Arg(65536)->Arg(262144)->UseRealTime();

void BM_ReadCyrillicText(benchmark::State& state) {
  read_against_plain(state, cyrillic_text_of(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ReadCyrillicText)->Arg(262144)->UseRealTime();

// The bare form of an atomic replace: temporary file, write, fsync, rename, folder fsync.
bool plain_replace(const fs::path& folder, const std::string& name, const std::string& content) {
  const std::string temp = (folder / ("." + name + ".tmp")).string();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ::rename(temp.c_str(), (folder / name).c_str()) == 0 && ok;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok;
}

void BM_Write(benchmark::State& state) {
  BenchFolder folder;
  auto ctx = home_context(folder);
  const fs::path docs = folder.path / "home/docs";
  const std::string content = text_of(static_cast<std::size_t>(state.range(0)));
  const boost::json::value args{{"path", (docs / "op.txt").string()}, {"content", content}};
  double op_s = 0;
  double base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = ops::write_file(*ctx, args);
    op_s += seconds_since(t0);
    if (!r) state.SkipWithError("write failed");
    const auto t1 = Clock::now();
    if (!plain_replace(docs, "plain.txt", content)) state.SkipWithError("plain write failed");
    base_s += seconds_since(t1);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  report(state, op_s, base_s, "us", 1e6);
}
BENCHMARK(BM_Write)->Arg(4096)->Arg(65536)->Arg(262144)->UseRealTime();

}  // namespace
