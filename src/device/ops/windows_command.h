// How the Windows build starts its PowerShell: the program choice, the script argument and the command
// line. Plain text code, so it is exercised on every platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ops/path_policy.h"

namespace tovek::device::ops {

// Forces PowerShell's console output to UTF-8 so that non-ASCII output survives the pipe.
inline constexpr std::string_view kPowerShellPrelude =
    "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); $OutputEncoding = "
    "[Console]::OutputEncoding;";

// SystemRoot, then windir: <value>\System32\WindowsPowerShell\v1.0\powershell.exe when that is absolute
// and names an existing ordinary file; else the bare "powershell.exe".
std::string choose_powershell_program(const EnvLookup& env,
                                      const std::function<bool(const std::string&)>& is_regular_file);

// The prelude, a line feed and the command text.
std::string powershell_script_argument(std::string_view command);

// The program and its arguments: -NoProfile -NonInteractive -Command <script>.
std::vector<std::string> powershell_arguments(std::string_view command);

// One argument quoted so that the usual command-line parsing gives it back unchanged: quotes around
// arguments that are empty or hold white space, backslashes doubled before a quote, quotes escaped.
std::string quote_windows_argument(std::string_view argument);

// The whole command line: the program (quoted when it holds white space) and the quoted arguments,
// separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace tovek::device::ops
