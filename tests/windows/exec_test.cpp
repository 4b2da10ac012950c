// "exec" on Windows with real processes: a stand-in powershell.exe of our own is placed under a temporary
// SystemRoot, so the program choice, the command line, the job object, the pipes and the environment
// block are the real ones.
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/diagnostics.h"
#include "device/ops/operations.h"
#include "device/ops/windows/containment.h"
#include "windows/support.h"

namespace tovek::device::ops {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using windows_test::TempDir;

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path shell_dir = root_.path() / "System32" / "WindowsPowerShell" / "v1.0";
    fs::create_directories(shell_dir);
    fs::copy_file(beside_this_program("tovek_stand_in_shell.exe"), shell_dir / "powershell.exe");
    fs::create_directories(home());
    saved_root_ = env(L"SystemRoot");
    SetEnvironmentVariableW(L"SystemRoot", root_.path().c_str());
    OpsContextOptions options;
    options.timings.second = std::chrono::milliseconds(100);
    options.timings.collect_bound = std::chrono::milliseconds(2000);
    context_ = OpsContext::create(home(), {}, options);
    SetEnvironmentVariableW(L"SystemRoot", saved_root_.c_str());
  }
  void TearDown() override { containment::set_faults_for_test({}); }

  static fs::path beside_this_program(const char* name) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / name;
  }

  static std::wstring env(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return std::wstring(value, n);
  }

  fs::path home() const { return root_.path() / "home"; }

  OpOutcome run(boost::json::object args, std::function<void(CancelSignal&)> while_running = {}) {
    asio::io_context io;
    CancelSignal cancel(io.get_executor());
    const boost::json::value value(std::move(args));  // outlives the coroutine
    auto future = asio::co_spawn(io, exec_command(*context_, value, cancel), asio::use_future);
    if (while_running) {
      std::thread t([&] { io.run(); });
      while_running(cancel);
      t.join();
    } else {
      io.run();
    }
    return future.get();
  }

  static bool process_is_gone(const fs::path& pid_file) {
    const DWORD pid = static_cast<DWORD>(std::stoul(windows_test::read_text(pid_file)));
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
  }

  static void wait_for_file(const fs::path& p) {
    for (int i = 0; i < 30000 && !fs::exists(p); ++i) Sleep(1);
  }

  TempDir root_;
  std::wstring saved_root_;
  std::shared_ptr<const OpsContext> context_;
};

TEST_F(ExecTest, TheStandInIsThePowerShellProgramChosen) {
  EXPECT_EQ(fs::path(context_->shell_program()),
            root_.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
}

TEST_F(ExecTest, ExitCodesAreReadAsSigned32BitNumbers) {
  const struct {
    const char* code;
    std::int64_t expected;
  } cases[] = {{"0", 0}, {"3", 3}, {"259", 259}, {"2147483648", -2147483648LL}, {"4294967295", -1}};
  for (const auto& c : cases) {
    auto outcome = run({{"command", std::string("exit:") + c.code}});
    ASSERT_TRUE(outcome) << c.code << " " << outcome.error().message;
    const auto& result = outcome->as_object();
    EXPECT_EQ(result.at("exitCode").to_number<std::int64_t>(), c.expected) << c.code;
    EXPECT_EQ(result.at("stdout").as_string(), "");
    EXPECT_EQ(result.at("stderr").as_string(), "");
  }
}

TEST_F(ExecTest, OutputOfBothStreamsArrivesAsUtf8AndLongOutputIsCutInTheMiddle) {
  auto outcome = run({{"command", "out:gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80;err:oops;exit:1"}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->at("stdout").as_string(), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(outcome->at("stderr").as_string(), "oops");
  EXPECT_EQ(outcome->at("exitCode").as_int64(), 1);
  EXPECT_FALSE(outcome->at("truncated").at("stdout").as_bool());

  auto big = run({{"command", "big:100000"}});
  ASSERT_TRUE(big) << big.error().message;
  const auto& text = big->at("stdout").as_string();
  ASSERT_EQ(text.size(), 65536u);
  EXPECT_TRUE(big->at("truncated").at("stdout").as_bool());
  EXPECT_FALSE(big->at("truncated").at("stderr").as_bool());
  // The last byte of 100000 is '9' (index 99999), the first is '0'.
  EXPECT_EQ(text.front(), '0');
  EXPECT_EQ(text.back(), '9');
}

TEST_F(ExecTest, TheEnvironmentLosesTovekVariablesOnly) {
  SetEnvironmentVariableW(L"TOVEK_APP_URL", L"https://example.test/");
  SetEnvironmentVariableW(L"tovek_anything", L"x");
  SetEnvironmentVariableW(L"TOVEKX", L"kept");
  auto outcome = run({{"command", "env:TOVEK_APP_URL;out:|;env:tovek_anything;out:|;env:TOVEKX;out:|;env:PATH"}});
  SetEnvironmentVariableW(L"TOVEK_APP_URL", nullptr);
  SetEnvironmentVariableW(L"tovek_anything", nullptr);
  SetEnvironmentVariableW(L"TOVEKX", nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  const std::string out(outcome->at("stdout").as_string());
  EXPECT_TRUE(out.starts_with("<unset>|<unset>|kept|")) << out;
  EXPECT_GT(out.size(), std::string("<unset>|<unset>|kept|").size()) << "PATH is inherited";
}

TEST_F(ExecTest, WorkingFolderRules) {
  windows_test::write_text(home() / "file.txt", "x");
  fs::create_directories(home() / "sub");
  auto in_home = run({{"command", "cwd"}, {"cwd", "~"}});
  ASSERT_TRUE(in_home) << in_home.error().message;
  EXPECT_EQ(fs::path(std::string(in_home->at("stdout").as_string())), home());
  auto in_sub = run({{"command", "cwd"}, {"cwd", "sub"}});
  ASSERT_TRUE(in_sub) << in_sub.error().message;
  EXPECT_EQ(fs::path(std::string(in_sub->at("stdout").as_string())), home() / "sub");

  const struct {
    const char* cwd;
    const char* message;
  } failures[] = {{"\\\\server\\share", "bad_cwd"}, {"file.txt", "cwd_not_found"}, {"missing", "cwd_not_found"}};
  for (const auto& f : failures) {
    auto outcome = run({{"command", "exit:0"}, {"cwd", f.cwd}});
    ASSERT_FALSE(outcome) << f.cwd;
    EXPECT_EQ(outcome.error().message, f.message) << f.cwd;
  }
}

TEST_F(ExecTest, AGrandchildIsGoneWhenTheAnswerComes) {
  const fs::path pid_file = root_.path() / "grandchild.pid";
  auto outcome = run({{"command", "child:" + pid_file.string() + ";exit:7"}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->at("exitCode").as_int64(), 7);
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_TRUE(process_is_gone(pid_file));
}

TEST_F(ExecTest, TheTimeLimitEndsTheShellAndItsChildren) {
  const fs::path pid_file = root_.path() / "grandchild.pid";
  // One "second" is 100 ms here.
  auto outcome = run({{"command", "child:" + pid_file.string() + ";sleep:600000"}, {"timeoutSec", 2}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (OpError{ResponseCode::timeout, "timeout"}));
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_TRUE(process_is_gone(pid_file));
}

TEST_F(ExecTest, CancellingEndsTheRun) {
  const fs::path started = root_.path() / "started";
  const fs::path pid_file = root_.path() / "grandchild.pid";
  auto outcome = run({{"command", "child:" + pid_file.string() + ";touch:" + started.string() + ";sleep:600000"}},
                     [&](CancelSignal& cancel) {
                       wait_for_file(started);
                       cancel.fire();
                     });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (OpError{ResponseCode::error, "cancelled"}));
  EXPECT_TRUE(process_is_gone(pid_file));
}

TEST_F(ExecTest, WithoutAJobTheCommandStillRunsAndTheFailureIsLoggedOnce) {
  std::vector<std::string> lines;
  core::set_diagnostics_sink([&](std::string_view line) { lines.emplace_back(line); });
  containment::set_faults_for_test({.fail_assignment = true});
  auto outcome = run({{"command", "out:ran;exit:5"}});
  core::set_diagnostics_sink({});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->at("exitCode").as_int64(), 5);
  EXPECT_EQ(outcome->at("stdout").as_string(), "ran");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "device exec runs without a job object: permission denied");
}

TEST_F(ExecTest, AChildWhoseThreadsCannotBeResumedNeverRuns) {
  const fs::path ran = root_.path() / "ran";
  containment::set_faults_for_test({.fail_resume = true});
  auto outcome = run({{"command", "touch:" + ran.string()}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (OpError{ResponseCode::error, "spawn_failed"}));
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(ExecTest, BadArgumentsAreRefusedBeforeAnythingStarts) {
  for (const auto& args : {boost::json::value(nullptr), boost::json::value(boost::json::object{{"command", "   "}}),
                           boost::json::value(boost::json::object{{"command", 5}})}) {
    asio::io_context io;
    CancelSignal cancel(io.get_executor());
    auto future = asio::co_spawn(io, exec_command(*context_, args, cancel), asio::use_future);
    io.run();
    auto outcome = future.get();
    ASSERT_FALSE(outcome) << boost::json::serialize(args);
    EXPECT_EQ(outcome.error().message, "bad_args");
  }
}

}  // namespace
}  // namespace tovek::device::ops
