// Argument checks of "exec", the time limit clamp, the child's environment and exit codes.
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "device/ops/exec_request.h"

namespace tovek::device::ops {
namespace {

boost::json::value parse(const char* text) { return core::json::parse_strict(text).value(); }

TEST(ExecArgs, BadShapesGiveBadArgs) {
  for (const char* args : {"null", "[]", "\"ls\"", "5", "{}", "{\"command\":5}", "{\"command\":null}",
                           "{\"command\":\"   \"}", "{\"command\":\"\"}", "{\"command\":\"\\u00a0\\u2003\\n\"}",
                           "{\"command\":\"echo a\\u0000b\"}", "{\"command\":[\"ls\"]}"}) {
    auto r = parse_exec_args(parse(args));
    ASSERT_FALSE(r.has_value()) << args;
    EXPECT_EQ(r.error(), (OpError{ResponseCode::error, "bad_args"})) << args;
  }
}

// Blank is Unicode white space only: a zero-width space or a stray byte is a command.
TEST(ExecArgs, BlankIsUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\xE3\x80\x80\xC2\x85"));  // U+3000, U+0085
  EXPECT_FALSE(is_blank(" \xE2\x80\x8B "));          // U+200B is not white space
  EXPECT_FALSE(is_blank(" \xC2"));                   // a sequence cut short
  EXPECT_FALSE(is_blank("\xC0\xA0"));                // an overlong space
}

TEST(ExecArgs, CommandPassedUntrimmedAndCwdOnlyWhenANonEmptyString) {
  auto r = parse_exec_args(parse("{\"command\":\"  echo hi \",\"cwd\":\"\",\"extra\":1}"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->command, "  echo hi ");
  EXPECT_FALSE(r->cwd.has_value());
  EXPECT_FALSE(parse_exec_args(parse("{\"command\":\"x\",\"cwd\":7}"))->cwd.has_value());
  EXPECT_EQ(parse_exec_args(parse("{\"command\":\"x\",\"cwd\":\"~/w\"}"))->cwd, "~/w");
}

TEST(ExecArgs, TimeoutClamp) {
  const std::pair<const char*, int> cases[] = {
      {"{\"command\":\"x\"}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":0}", 1},
      {"{\"command\":\"x\",\"timeoutSec\":1}", 1},
      {"{\"command\":\"x\",\"timeoutSec\":30}", 30},
      {"{\"command\":\"x\",\"timeoutSec\":600}", 600},
      {"{\"command\":\"x\",\"timeoutSec\":601}", 600},
      {"{\"command\":\"x\",\"timeoutSec\":100000}", 600},
      {"{\"command\":\"x\",\"timeoutSec\":18446744073709551615}", 600},
      {"{\"command\":\"x\",\"timeoutSec\":-1}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":2.5}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":30.0}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":3e1}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":\"30\"}", 60},
      {"{\"command\":\"x\",\"timeoutSec\":null}", 60},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(parse_exec_args(parse(args))->timeout_sec, expected) << args;
}

TEST(ChildEnvironment, RemovesTovekVariablesAndAppImageOnesOnlyUnderAppImage) {
  const std::vector<std::string> plain{"PATH=/usr/bin", "TOVEK_APP_URL=x", "tovek_anything=1", "Tovek_X=2",
                                       "TOVEK_=3",      "TOVEKX=4",        "TOVE=5",           "LD_LIBRARY_PATH=/l",
                                       "PYTHONPATH=/p", "HOME=/h"};
  EXPECT_EQ(child_environment(plain), (std::vector<std::string>{"PATH=/usr/bin", "TOVEKX=4", "TOVE=5",
                                                                "LD_LIBRARY_PATH=/l", "PYTHONPATH=/p", "HOME=/h"}));
  std::vector<std::string> appimage{"APPIMAGE=/a.AppImage", "APPDIR=/tmp/.mount", "ARGV0=tovek",       "OWD=/w",
                                    "LD_LIBRARY_PATH=/l",   "GTK_PATH=/g",        "GIO_MODULE_DIR=/m", "PYTHONHOME=/ph",
                                    "appdir=kept",          "PATH=/usr/bin"};
  EXPECT_EQ(child_environment(appimage), (std::vector<std::string>{"appdir=kept", "PATH=/usr/bin"}));
}

TEST(ExitCodes, ReadableValues) {
  EXPECT_EQ(exit_code_from_wait_status(3 << 8), 3);
  EXPECT_EQ(exit_code_from_wait_status(0), 0);
  EXPECT_EQ(exit_code_from_wait_status(SIGKILL), 128 + SIGKILL);  // a death by signal reads as 137
  EXPECT_EQ(exit_code_as_signed(0x80000000u), -2147483648);
  EXPECT_EQ(exit_code_as_signed(0xFFFFFFFFu), -1);
  EXPECT_EQ(exit_code_as_signed(259u), 259);
}

}  // namespace
}  // namespace tovek::device::ops
