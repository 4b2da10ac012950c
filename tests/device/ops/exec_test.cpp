// "exec" with real processes: outcomes, output, environment, and that nothing the command started
// survives the answer. The suite runs in one of the two ways commands are contained: by the exec
// supervisor's subreapers alone (the default), or with TOVEK_TEST_EXEC_CONTAINMENT=cgroup in control
// groups, in a cgroup v2 subtree this test makes below its own group (it reports itself skipped where it
// cannot make one).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/crypto.h"
#include "core/json.h"
#include "device/ops/operations.h"
#include "device/ops/test_control_group.h"
#include "test_dir.h"

namespace tovek::device::ops {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text;

// A /proc file's text; empty when the process went away meanwhile (reads then fail with ESRCH).
std::string proc_text(const fs::path& file) {
  std::string out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Processes anywhere on the system whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = proc_text(e.path() / "cmdline");
    const std::string stat = proc_text(e.path() / "stat");
    auto paren = stat.rfind(')');
    bool zombie = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
    if (!zombie && cmdline.find(marker) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The subtree of the control group mode; empty in the subreaper mode.
std::string g_subtree;  // NOLINT: set once by main

bool in_groups() { return !g_subtree.empty(); }

// The groups of the subtree that still hold a process (none once every run has ended; an empty group
// may stand idle for the next run).
std::vector<std::string> groups_left() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(g_subtree, ec)) {
    if (e.is_directory() && testing::read_text(e.path() / "cgroup.events").find("populated 1") != std::string::npos) {
      out.push_back(e.path().lexically_relative(g_subtree).string());
    }
  }
  return out;
}

// True when the file a command's heartbeat rewrites stays the same for a second: nothing of it runs.
bool heartbeat_stopped(const fs::path& file) {
  const std::string before = testing::read_text(file);
  std::this_thread::sleep_for(1s);
  return testing::read_text(file) == before;
}

// Waits (bounded) until every file exists; the command writes them once its processes run.
bool wait_for_files(const std::vector<fs::path>& files) {
  for (int i = 0; i < 2000; ++i) {
    bool all = true;
    for (const auto& f : files) all = all && fs::exists(f) && fs::file_size(f) > 0;
    if (all) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class Exec : public ::testing::Test {
 protected:
  Exec() {
    // A unique sleep length names this test's processes: "sleep 3000.<random digits>".
    marker = "3000." + std::to_string(std::stoull(core::random_hex(6), nullptr, 16));
    OpsContextOptions options;
    options.timings.collect_bound = 300ms;
    options.control_groups = [](int) -> std::expected<std::string, std::string> {
      if (in_groups()) return g_subtree;
      return std::unexpected(std::string("the test runs without control groups"));
    };
    ctx = OpsContext::create(
        PathForm::posix, t.str(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path(), options);
  }

  // Runs one exec on a two-thread runtime; `during` runs on the test thread while it is in flight.
  OpOutcome run(const std::string& args_json, const std::function<void(CancelSignal&)>& during = {},
                const OpsContext* context = nullptr) {
    asio::thread_pool pool(2);
    CancelSignal cancel(pool.get_executor());
    const boost::json::value args = core::json::parse_strict(args_json).value();
    auto future = asio::co_spawn(pool, exec_command(context ? *context : *ctx, args, cancel), asio::use_future);
    if (during) during(cancel);
    OpOutcome r = future.get();
    pool.join();
    return r;
  }

  static boost::json::value cmd(const std::string& command) { return boost::json::value{{"command", command}}; }
  static std::string args_of(const std::string& command, const char* extra = "") {
    return "{\"command\":" + core::json::quote(command) + extra + "}";
  }
  static const boost::json::object& result(const OpOutcome& r) {
    static const boost::json::object empty;
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().message);
    return r.has_value() ? r->as_object() : empty;
  }
  static std::string text(const boost::json::object& o, const char* key) {
    return o.contains(key) ? std::string(o.at(key).as_string()) : "<missing>";
  }

  // Background job, a double-forked orphan, and a process in its own session; each writes its pid file.
  std::string spread(const std::string& tail) const {
    const std::string dir = t.str();
    return "sleep " + marker + " & echo $! > " + dir + "/bg.pid; " + "( ( sleep " + marker + " & echo $! > " + dir +
           "/orphan.pid ) & ); " + "setsid sh -c 'echo $$ > " + dir + "/sid.pid; exec sleep " + marker + "' & " + tail;
  }
  std::vector<fs::path> pid_files() const { return {t / "bg.pid", t / "orphan.pid", t / "sid.pid"}; }

  TempDir t;
  std::string marker;
  std::shared_ptr<const OpsContext> ctx;
};

TEST_F(Exec, ExitCodeAndEmptyOutput) {
  auto r = run(args_of("exit 3"));
  const auto& o = result(r);
  EXPECT_EQ(o.at("exitCode"), 3);
  EXPECT_EQ(text(o, "stdout"), "");
  EXPECT_EQ(text(o, "stderr"), "");
  EXPECT_EQ(core::json::canonical_json(o.at("truncated")), "{\"stderr\":false,\"stdout\":false}");
  EXPECT_GE(o.at("durationMs").to_number<std::int64_t>(), 0);
  // A shell killed by a signal reads as 128 + the signal number.
  EXPECT_EQ(result(run(args_of("kill -9 $$"))).at("exitCode"), 137);
}

TEST_F(Exec, OutputStreamsStdinAndNonAscii) {
  auto r = run(args_of("printf 'h\\303\\244llo'; printf 'oops' >&2; cat; echo \" $?\""));
  const auto& o = result(r);
  EXPECT_EQ(text(o, "stdout"), "h\xC3\xA4llo 0\n");  // stdin is empty: cat ends at once
  EXPECT_EQ(text(o, "stderr"), "oops");
  EXPECT_EQ(o.at("exitCode"), 0);
}

TEST_F(Exec, LongOutputKeepsHeadAndTail) {
  auto r = run(args_of("head -c 100000 /dev/zero | tr '\\0' a; printf b; head -c 65536 /dev/zero | tr '\\0' c >&2"));
  const auto& o = result(r);
  EXPECT_EQ(text(o, "stdout"), std::string(32768, 'a') + std::string(32767, 'a') + "b");
  EXPECT_EQ(text(o, "stderr"), std::string(65536, 'c'));
  EXPECT_EQ(core::json::canonical_json(o.at("truncated")), "{\"stderr\":false,\"stdout\":true}");
}

TEST_F(Exec, WorkingDirectory) {
  fs::create_directories(t / "work");
  fs::create_directories(t / ".ssh");
  write_text(t / "file", "x");
  EXPECT_EQ(text(result(run(args_of("pwd"))), "stdout"), t.str() + "\n");
  EXPECT_EQ(text(result(run(args_of("pwd", ",\"cwd\":\"~\""))), "stdout"), t.str() + "\n");
  EXPECT_EQ(text(result(run(args_of("pwd", ",\"cwd\":\"work\""))), "stdout"), (t / "work").string() + "\n");
  EXPECT_EQ(text(result(run(args_of("pwd", ",\"cwd\":\"\""))), "stdout"), t.str() + "\n");
  // The policy guards files, not working directories.
  EXPECT_EQ(text(result(run(args_of("pwd", ",\"cwd\":\".ssh\""))), "stdout"), (t / ".ssh").string() + "\n");
  const OpError not_found{ResponseCode::not_found, "cwd_not_found"};
  EXPECT_EQ(run(args_of("pwd", ",\"cwd\":\"file\"")).error(), not_found);
  EXPECT_EQ(run(args_of("pwd", ",\"cwd\":\"missing\"")).error(), not_found);
  EXPECT_EQ(run(args_of("pwd", ",\"cwd\":\"a\\u0000b\"")).error(), (OpError{ResponseCode::error, "bad_cwd"}));
}

TEST_F(Exec, RefusedRequestsRunNothing) {
  for (const char* args : {"null", "[]", "{\"command\":\"   \"}", "{\"command\":5}"}) {
    EXPECT_EQ(run(args).error(), (OpError{ResponseCode::error, "bad_args"})) << args;
  }
  auto broken = std::make_shared<OpsContext>(PathPolicy::from_entries(PathForm::posix, {}), t.str(), "/nonexistent/sh",
                                             ExecTimings{});
  EXPECT_EQ(run(args_of("true"), {}, broken.get()).error(), (OpError{ResponseCode::error, "spawn_failed"}));
  // No helper program, or one that ends without a word: nothing could start.
  for (const char* helper : {"", "/nonexistent/helper", "/bin/true"}) {
    auto no_helper = std::make_shared<OpsContext>(PathPolicy::from_entries(PathForm::posix, {}), t.str(), "/bin/sh",
                                                  ExecTimings{}, helper);
    EXPECT_EQ(run(args_of("true"), {}, no_helper.get()).error(), (OpError{ResponseCode::error, "spawn_failed"}))
        << helper;
  }
  // The Windows form refuses working directories it cannot normalise before anything is looked at.
  auto windows =
      OpsContext::create(PathForm::windows, "C:\\Users\\Ann", {}, [](std::string_view) { return std::nullopt; }, {});
  for (const char* cwd :
       {"\\\\server\\share", "\\\\?\\UNC\\server\\share", "\\\\.\\pipe\\x", "C:\\a\\con", "C:\\a\\b|c", "D:x"}) {
    const boost::json::value args{{"command", "true"}, {"cwd", cwd}};
    EXPECT_EQ(run(core::json::canonical_json(args), {}, windows.get()).error(),
              (OpError{ResponseCode::error, "bad_cwd"}))
        << cwd;
  }
}

TEST_F(Exec, EnvironmentIsCleaned) {
  ::setenv("TOVEK_APP_URL", "http://secret.invalid/", 1);
  ::setenv("tovek_anything", "x", 1);
  ::setenv("OPS_TEST_VISIBLE", "yes", 1);
  auto r = run(args_of("env"));
  ::unsetenv("TOVEK_APP_URL");
  ::unsetenv("tovek_anything");
  ::unsetenv("OPS_TEST_VISIBLE");
  const std::string out = text(result(r), "stdout");
  EXPECT_EQ(out.find("TOVEK_APP_URL"), std::string::npos);
  EXPECT_EQ(out.find("tovek_anything"), std::string::npos);
  EXPECT_NE(out.find("OPS_TEST_VISIBLE=yes"), std::string::npos);
  EXPECT_NE(out.find("PATH="), std::string::npos);
}

TEST_F(Exec, NormalExitEndsEverythingTheCommandStarted) {
  auto r = run(args_of(spread("while [ ! -s " + t.str() + "/sid.pid ]; do sleep 0.01; done; exit 5")));
  EXPECT_EQ(result(r).at("exitCode"), 5);  // the shell's own code
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, CancelEndsTheTree) {
  auto r = run(args_of(spread("sleep " + marker)), [&](CancelSignal& cancel) {
    ASSERT_TRUE(wait_for_files(pid_files()));
    cancel.fire();
  });
  EXPECT_EQ(r.error(), (OpError{ResponseCode::error, "cancelled"}));
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, TimeoutEndsTheTree) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run(args_of(spread("sleep " + marker), ",\"timeoutSec\":1"));
  EXPECT_EQ(r.error(), (OpError{ResponseCode::timeout, "timeout"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, CancelBeforeStartStillAnswersCancelled) {
  // Also when the command has already exited by the time the wait begins: cancellation comes first.
  for (const std::string& command : {"sleep " + marker, std::string("true")}) {
    auto r = run(args_of(command), [](CancelSignal& cancel) { cancel.fire(); });
    EXPECT_EQ(r.error(), (OpError{ResponseCode::error, "cancelled"})) << command;
  }
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, HelperKilledByTheCommandStillLeavesNothing) {
  // The command kills its run helper once its background job, double fork and setsid child run: the
  // supervisor, to which they fall, ends them before the answer.
  auto r = run(
      args_of(spread("while [ ! -s " + t.str() + "/sid.pid ]; do sleep 0.01; done; kill -9 $PPID; sleep " + marker)));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->as_object().at("exitCode").is_null());  // nobody could wait for the shell anymore
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, SupervisorKilledByTheCommandStillGivesAnAnswerAndANewSupervisor) {
  // Killing both supervisors: the answer still comes, the shell is ended, and the next command gets a
  // new supervisor.
  auto r = run(args_of("kill -9 $(cut -d' ' -f4 /proc/$PPID/stat) $PPID; sleep " + marker));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->as_object().at("exitCode").is_null());
  EXPECT_EQ(text(result(run(args_of("echo again"))), "stdout"), "again\n");
  // The shell's sleep goes too: its group holds it, or, without one, the agent finds it in the shell's
  // process group.
  EXPECT_TRUE(processes_with(marker).empty());
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
}

TEST_F(Exec, HelperStoppedByTheCommandStillSeesTheExit) {
  // The shell's end is seen through its own pidfd; the stopped helper is woken to end the tree and tell
  // the exit status.
  auto r = run(args_of("sleep " + marker + " & kill -STOP $PPID; exit 4"));
  EXPECT_EQ(result(r).at("exitCode"), 4);
  EXPECT_TRUE(processes_with(marker).empty());
  // Also when the time limit ends a command that keeps running.
  r = run(args_of("kill -STOP $PPID; sleep " + marker, ",\"timeoutSec\":1"));
  EXPECT_EQ(r.error(), (OpError{ResponseCode::timeout, "timeout"}));
  EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(Exec, CommandTextIsNeverReadAsShellOptions) {
  // Each runs as a command of that name (which does not exist), not as options of the shell.
  for (const std::string command : {"-x", "+x", "-c", "--help", "-"}) {
    const auto r = run(args_of(command));
    const auto& o = result(r);
    EXPECT_EQ(o.at("exitCode"), 127) << command;
    EXPECT_NE(text(o, "stderr").find(command + ": not found"), std::string::npos)
        << command << ": " << text(o, "stderr");
  }
  EXPECT_EQ(text(result(run(args_of("-x; echo ran"))), "stdout"), "ran\n");
}

TEST_F(Exec, EightAtOnce) {
  asio::thread_pool pool(2);
  std::vector<std::unique_ptr<CancelSignal>> cancels;
  std::vector<std::future<OpOutcome>> futures;
  std::vector<boost::json::value> args;
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(t / std::to_string(i));
    const std::string dir = (t / std::to_string(i)).string();
    const std::string c =
        "sleep " + marker + " & echo $! > " + dir + "/bg.pid; setsid sh -c 'echo $$ > " + dir +
        "/sid.pid; exec sleep " + marker + "' & " +
        (i % 3 == 0 ? "while [ ! -s " + dir + "/sid.pid ]; do sleep 0.01; done; exit 0" : "sleep " + marker);
    args.push_back(boost::json::value{{"command", c}, {"timeoutSec", i % 3 == 1 ? 1 : 60}});
  }
  for (int i = 0; i < 8; ++i) {
    cancels.push_back(std::make_unique<CancelSignal>(pool.get_executor()));
    futures.push_back(asio::co_spawn(pool, exec_command(*ctx, args[i], *cancels[i]), asio::use_future));
  }
  for (int i = 2; i < 8; i += 3) {
    const fs::path dir = t / std::to_string(i);
    ASSERT_TRUE(wait_for_files({dir / "bg.pid", dir / "sid.pid"}));
    cancels[i]->fire();
  }
  for (int i = 0; i < 8; ++i) {
    OpOutcome r = futures[i].get();
    if (i % 3 == 0) {
      EXPECT_TRUE(r.has_value()) << i;
    } else if (i % 3 == 1) {
      EXPECT_EQ(r.error().message, "timeout") << i;
    } else {
      EXPECT_EQ(r.error().message, "cancelled") << i;
    }
  }
  pool.join();
  EXPECT_TRUE(processes_with(marker).empty());
}

// The agent learns of the shell's end from its pidfd and asks the helper to end the tree at once; the
// helper may then meet the shell as a zombie it has not reaped yet. Its status must still be the answer
// (it once came back as null, a few times in a thousand).
TEST_F(Exec, ManyShortRunsAtOnceEachKeepTheirExitStatus) {
  asio::thread_pool pool(2);
  const boost::json::value args = cmd("echo out; exit 42");
  int without_status = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::unique_ptr<CancelSignal>> cancels;
    std::vector<std::future<OpOutcome>> futures;
    for (int i = 0; i < 6; ++i) {
      cancels.push_back(std::make_unique<CancelSignal>(pool.get_executor()));
      futures.push_back(asio::co_spawn(pool, exec_command(*ctx, args, *cancels[i]), asio::use_future));
    }
    for (auto& future : futures) {
      const OpOutcome r = future.get();
      ASSERT_TRUE(r.has_value()) << r.error().message;
      if (r->as_object().at("exitCode") != 42) {
        ++without_status;
        ADD_FAILURE() << core::json::canonical_json(*r);
      }
    }
  }
  pool.join();
  EXPECT_EQ(without_status, 0);
}

TEST_F(Exec, DroppedWhileRunningEndsTheTree) {
  {
    asio::io_context io;
    CancelSignal cancel(io.get_executor());
    const boost::json::value args = boost::json::value{{"command", spread("sleep " + marker)}};
    asio::co_spawn(io, exec_command(*ctx, args, cancel), asio::detached);
    std::thread runner([&] { io.run(); });
    const bool started = wait_for_files(pid_files());
    io.stop();
    runner.join();
    ASSERT_TRUE(started);
  }  // the unfinished operation is destroyed with the runtime
  for (int i = 0; i < 400 && !processes_with(marker).empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(processes_with(marker).empty());
}

// A command whose main thread ends with the raw exit call while another thread runs on: its leader is a
// zombie, the process is not.
TEST_F(Exec, ALeaderThatExitsBeforeItsThreadsIsEnded) {
  const fs::path beat = t / ("beat-" + marker);
  const std::string program =
      "import ctypes, sys, threading, time\n"
      "def beat():\n"
      "    n = 0\n"
      "    while True:\n"
      "        n += 1\n"
      "        open(sys.argv[1], 'w').write(str(n))\n"
      "        time.sleep(0.01)\n"
      "threading.Thread(target=beat).start()\n"
      "time.sleep(0.05)\n"
      "ctypes.CDLL(None).syscall(60, 0)\n";
  auto r = run(args_of("/usr/bin/python3 -c \"" + program + "\" " + beat.string() + " & while [ ! -s " + beat.string() +
                       " ]; do sleep 0.01; done; sleep 0.1; exit 0"));
  EXPECT_EQ(result(r).at("exitCode"), 0);
  EXPECT_TRUE(heartbeat_stopped(beat));
  if (in_groups()) {
    EXPECT_EQ(groups_left(), std::vector<std::string>{});
  }
}

// A chain of processes, each forking the next and exiting, outruns a killer that signals what it saw.
TEST_F(Exec, AForkChainIsStoppedAndEnded) {
  const fs::path beat = t / ("beat-" + marker);
  const std::string program =
      "import os, sys, time\n"
      "end = time.time() + 15\n"
      "n = 0\n"
      "last = 0\n"
      "while time.time() < end:\n"
      "    if time.time() - last > 0.01:\n"
      "        n += 1\n"
      "        last = time.time()\n"
      "        open(sys.argv[1], 'w').write(str(n))\n"
      "    if os.fork():\n"
      "        os._exit(0)\n";
  auto r = run(args_of("/usr/bin/python3 -c \"" + program + "\" " + beat.string() + " & while [ ! -s " + beat.string() +
                       " ]; do sleep 0.01; done; exit 0"));
  EXPECT_EQ(result(r).at("exitCode"), 0);
  EXPECT_TRUE(heartbeat_stopped(beat));
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  if (in_groups()) {
    EXPECT_EQ(groups_left(), std::vector<std::string>{});
  }
}

// What only runs in control groups can show; the run without them leaves these out (main).
class ExecInGroups : public Exec {};

// The command kills the supervisor, then its run helper, after starting a loop in a session of its own.
// Only a control group holds that loop: a subreaper it has killed holds nothing.
TEST_F(ExecInGroups, KillingTheSupervisorAndTheHelperLeavesNothingInAGroup) {
  const fs::path beat = t / ("beat-" + marker);
  auto r = run(args_of("setsid sh -c 'i=0; while :; do i=$((i+1)); echo $i > " + beat.string() +
                       "; sleep 0.01; done' " + marker + " & while [ ! -s " + beat.string() +
                       " ]; do sleep 0.01; done; h=$PPID; s=$(cut -d' ' -f4 /proc/$h/stat); kill -9 $s; kill -9 $h; "
                       "sleep 1; exit 3"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(heartbeat_stopped(beat));
  EXPECT_TRUE(processes_with(marker).empty());
  EXPECT_EQ(groups_left(), std::vector<std::string>{});
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  EXPECT_EQ(text(result(run(args_of("echo again"))), "stdout"), "again\n");
}

// A command that moves itself to a group of its own beside its run's group is ended all the same.
TEST_F(ExecInGroups, AProcessMovedElsewhereInTheSubtreeIsEnded) {
  auto r = run(args_of("mkdir " + g_subtree + "/elsewhere/below -p && sh -c 'echo $$ > " + g_subtree +
                       "/elsewhere/below/cgroup.procs; exec sleep " + marker + "' & sh -c 'echo $$ > " + g_subtree +
                       "/cgroup.procs; exec sleep " + marker + "' & sleep 0.3; exit 0"));
  EXPECT_EQ(result(r).at("exitCode"), 0);
  EXPECT_TRUE(processes_with(marker).empty());
  EXPECT_EQ(groups_left(), std::vector<std::string>{});
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
}

// A run's group with a group made below it is removed, not kept for the next run; one process left in
// that group below is ended with it.
TEST_F(Exec, AGroupBelowTheRunsOwnIsEndedAndRemoved) {
  if (!in_groups()) GTEST_SKIP() << "only control groups have groups below a run";
  const std::string own = g_subtree + "/$(basename $(sed -n 's/^0:://p' /proc/self/cgroup))";
  auto r = run(args_of("mkdir " + own + "/empty " + own + "/held && sh -c 'echo $$ > " + own +
                       "/held/cgroup.procs; exec sleep " + marker + "' & sleep 0.3; exit 0"));
  EXPECT_EQ(result(r).at("exitCode"), 0);
  EXPECT_TRUE(processes_with(marker).empty());
  EXPECT_EQ(groups_left(), std::vector<std::string>{});
  std::vector<std::string> below_runs;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(g_subtree, ec)) {
    const fs::path relative = e.path().lexically_relative(g_subtree);
    if (e.is_directory() && std::distance(relative.begin(), relative.end()) > 1) below_runs.push_back(relative);
  }
  EXPECT_EQ(below_runs, std::vector<std::string>{});
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  EXPECT_EQ(text(result(run(args_of("echo again"))), "stdout"), "again\n");
}

TEST(CancelSignalTest, FiresOnceFromAnyThreadAndWaitsCanLoseRaces) {
  asio::thread_pool pool(2);
  auto [sender, signal] = make_cancel_pair(pool.get_executor());
  // A wait that loses an || race to a timer completes promptly, so the signal can be raced safely.
  // Named, so that the closure the coroutine refers to outlives it.
  auto race = [&]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto r = co_await (signal->wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return static_cast<int>(r.index());
  };
  auto lost = asio::co_spawn(pool, race(), asio::use_future);
  EXPECT_EQ(lost.get(), 1);
  EXPECT_FALSE(signal->is_fired());
  auto waited = asio::co_spawn(pool, signal->wait(), asio::use_future);
  std::thread([s = std::move(sender)]() mutable { (void)s; }).join();  // a dropped sender fires
  waited.get();
  EXPECT_TRUE(signal->is_fired());
  asio::co_spawn(pool, signal->wait(), asio::use_future).get();  // already fired: at once
  pool.join();
}

}  // namespace
}  // namespace tovek::device::ops

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace ops = tovek::device::ops;
  const char* mode = std::getenv("TOVEK_TEST_EXEC_CONTAINMENT");
  if (mode && std::string_view(mode) == "cgroup") {
    // A subtree of the test's own, below the group it runs in, handed to the operations in place of the
    // systemd request.
    auto subtree = ops::testing::make_scratch_subtree("tovek-exec-test");
    if (!subtree) {
      std::printf("SKIP: %s\n", subtree.error().c_str());
      return 77;
    }
    ops::g_subtree = std::move(*subtree);
  }
  if (ops::g_subtree.empty()) {
    // Not skipped but left out: the run in control groups is the one that reports them.
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-ExecInGroups.*" : ":ExecInGroups.*";
    GTEST_FLAG_SET(filter, filter);
  }
  const int rc = RUN_ALL_TESTS();
  if (!ops::g_subtree.empty() && !ops::testing::remove_scratch_subtree(ops::g_subtree)) {
    std::printf("the test's control group subtree was left behind: %s\n", std::strerror(errno));
    return 1;
  }
  return rc;
}
