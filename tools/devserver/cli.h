// The devserver's command line: which command, its words and its options, checked before anything runs.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::devserver {

// Exit codes of every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRefused = 1;  // the request was refused or failed, or the devserver is unreachable
inline constexpr int kExitUsage = 2;

extern const std::string_view kUsage;

struct Invocation {
  bool help = false;  // --help or -h: print the usage on standard output and succeed
  std::string command;
  std::vector<std::string> words;              // the command's own arguments, in order
  std::map<std::string, std::string> options;  // "--name value", by name without the dashes

  bool has(const std::string& name) const { return options.count(name) != 0; }
  const std::string* option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
  // The option as a whole number; the parser has already checked every numeric option.
  std::optional<std::int64_t> number(const std::string& name) const;
};

// A usage error: what is wrong, in one line without the program name.
struct UsageError {
  std::string text;
};

// Checks the arguments after the program name. "--" ends the options, so a command text may start with
// dashes. Unknown commands and options, missing or surplus words, options without a value and numbers
// that are not whole numbers in range are all usage errors.
std::expected<Invocation, UsageError> parse_command_line(const std::vector<std::string>& args);

}  // namespace tovek::devserver
