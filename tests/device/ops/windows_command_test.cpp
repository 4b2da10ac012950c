// PowerShell program choice, script argument and command-line quoting of the Windows build.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/ops/windows_command.h"

namespace tovek::device::ops {
namespace {

// The usual parsing of a Windows command line into arguments (after the program name), written from
// its documented rules: 2n backslashes before a quote give n and toggle quoting; 2n+1 give n and a
// literal quote; other backslashes are literal; a doubled quote inside quotes is a literal quote.
std::vector<std::string> parse_arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsQuoting, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\my path\\", "\"C:\\my path\\\\\""},
      {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"trailing \\\\", "\"trailing \\\\\\\\\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(quote_windows_argument(in), out) << in;
    EXPECT_EQ(parse_arguments("p " + quote_windows_argument(in)), (std::vector<std::string>{"p", in})) << in;
  }
}

TEST(WindowsQuoting, CommandLineGivesTheScriptBackUnchanged) {
  const std::string command = "Get-ChildItem \"C:\\Program Files\\\" | Write-Output 'ä'\t\\\\x\\";
  auto args = powershell_arguments(command);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-NonInteractive");
  EXPECT_EQ(args[2], "-Command");
  EXPECT_EQ(args[3], std::string(kPowerShellPrelude) + "\n" + command);
  EXPECT_EQ(args[3].rfind("[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); "
                          "$OutputEncoding = [Console]::OutputEncoding;\n",
                          0),
            0u);
  const std::string program = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  std::string line = windows_command_line(program, args);
  auto parsed = parse_arguments(line);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[0], program);
  EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), args);
  EXPECT_EQ(windows_command_line("C:\\Program Files\\ps.exe", {}), "\"C:\\Program Files\\ps.exe\"");
}

TEST(PowerShellProgram, SystemRootThenWindirThenBareName) {
  const std::string ps = "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
    std::string expected;
  };
  const Case cases[] = {
      {{{"SystemRoot", "C:\\Windows"}}, {"C:\\Windows" + ps}, "C:\\Windows" + ps},
      {{{"SystemRoot", "C:\\Windows\\"}}, {"C:\\Windows" + ps}, "C:\\Windows" + ps},
      {{{"SystemRoot", "C:\\Missing"}, {"windir", "D:\\Win"}}, {"D:\\Win" + ps}, "D:\\Win" + ps},
      {{{"SystemRoot", "Windows"}, {"windir", "Windows"}}, {"Windows" + ps}, "powershell.exe"},
      {{{"SystemRoot", "C:"}}, {"C:System32\\WindowsPowerShell\\v1.0\\powershell.exe"}, "powershell.exe"},
      {{}, {}, "powershell.exe"},
      {{{"windir", "C:\\Windows"}}, {}, "powershell.exe"},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto exists = [&](const std::string& p) { return std::find(c.files.begin(), c.files.end(), p) != c.files.end(); };
    EXPECT_EQ(choose_powershell_program(env, exists), c.expected);
  }
}

}  // namespace
}  // namespace tovek::device::ops
