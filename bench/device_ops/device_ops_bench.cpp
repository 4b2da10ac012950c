// Costs of the device operations: exec against a bare fork/exec of the same shell, exec of a command
// printing 200 MB (throughput, memory stays bounded), and the read of a 256 KiB file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "device/ops/operations.h"

namespace {

namespace asio = boost::asio;
namespace ops = tovek::device::ops;
using Clock = std::chrono::steady_clock;

std::shared_ptr<const ops::OpsContext> context() {
  static auto ctx = ops::OpsContext::create(std::filesystem::temp_directory_path(), {});
  return ctx;
}

ops::OpOutcome exec_once(const std::string& command) {
  asio::io_context io;
  ops::CancelSignal cancel(io.get_executor());
  const boost::json::value args{{"command", command}};
  auto future = asio::co_spawn(io, ops::exec_command(*context(), args, cancel), asio::use_future);
  io.run();
  return future.get();
}

void bare_fork_exec(const char* command) {
  pid_t pid = ::fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    ::execv("/bin/sh", argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

long max_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Both in the same run, alternating, so that machine load affects them alike.
void BM_ExecTrivialVersusBareForkExec(benchmark::State& state) {
  double exec_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = exec_once("true");
    auto t1 = Clock::now();
    bare_fork_exec("true");
    auto t2 = Clock::now();
    if (!r) state.SkipWithError("exec failed");
    exec_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["exec_ms"] = exec_s / n * 1e3;
  state.counters["bare_ms"] = bare_s / n * 1e3;
  state.counters["ratio"] = bare_s > 0 ? exec_s / bare_s : 0;
}
BENCHMARK(BM_ExecTrivialVersusBareForkExec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ExecPrinting200MB(benchmark::State& state) {
  constexpr std::int64_t kBytes = 200'000'000;
  const long rss_before = max_rss_kb();
  for (auto _ : state) {
    auto r = exec_once("head -c 200000000 /dev/zero");
    if (!r || !r->as_object().at("truncated").as_object().at("stdout").as_bool()) state.SkipWithError("exec failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  // Growth of the process's peak memory over the whole run: the capture keeps 64 KiB per stream.
  state.counters["peak_rss_growth_kb"] = static_cast<double>(max_rss_kb() - rss_before);
}
BENCHMARK(BM_ExecPrinting200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Read256KiB(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("tovek-ops-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "data.txt";
  std::ofstream(file, std::ios::binary) << std::string(262144, 'x');
  auto ctx = ops::OpsContext::create(dir, {});
  const boost::json::value args{{"path", file.string()}};
  for (auto _ : state) {
    auto r = ops::read_file(*ctx, args);
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * 262144);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Read256KiB);

}  // namespace
