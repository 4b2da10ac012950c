#include "device/ops/windows_command.h"

#include "device/ops/windows_path.h"

namespace tovek::device::ops {

std::string choose_powershell_program(const EnvLookup& env,
                                      const std::function<bool(const std::string&)>& is_regular_file) {
  for (std::string_view variable : {"SystemRoot", "windir"}) {
    auto value = env ? env(variable) : std::nullopt;
    if (!value) continue;
    std::string candidate = *value;
    for (std::string_view part : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}) {
      candidate = windows_path::join(candidate, part);
    }
    if (windows_path::is_absolute(candidate) && is_regular_file && is_regular_file(candidate)) return candidate;
  }
  return "powershell.exe";
}

std::string powershell_script_argument(std::string_view command) {
  std::string script(kPowerShellPrelude);
  script.push_back('\n');
  script.append(command);
  return script;
}

std::vector<std::string> powershell_arguments(std::string_view command) {
  return {"-NoProfile", "-NonInteractive", "-Command", powershell_script_argument(command)};
}

std::string quote_windows_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t\n\v") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes count only before a quote: double them there and escape the quote itself.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  // Before the closing quote, trailing backslashes are doubled so that it still closes.
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line;
  // The program name is parsed by simpler rules (no escapes); file names cannot hold quotes.
  if (program.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const auto& a : arguments) {
    line.push_back(' ');
    line.append(quote_windows_argument(a));
  }
  return line;
}

}  // namespace tovek::device::ops
