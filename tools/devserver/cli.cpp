#include "devserver/cli.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tovek::devserver {
namespace {

enum class Kind { text, number };

struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::int64_t min = 0;
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

struct CommandSpec {
  std::string_view name;
  std::vector<std::string_view> words;  // names of the required words, for messages
  std::vector<OptionSpec> options;
};

const OptionSpec kPort{"port", Kind::number, 1, 65535};
const OptionSpec kDevice{"device", Kind::text};
const OptionSpec kReadyFile{"ready-file", Kind::text};
const OptionSpec kId{"id", Kind::text};
const OptionSpec kWait{"wait-ms", Kind::number, 1, 3600000};

std::vector<OptionSpec> client(std::vector<OptionSpec> own) {
  own.insert(own.end(), {kPort, kDevice, kReadyFile});
  return own;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"serve",
       {},
       {{"web-port", Kind::number, 0, 65535},
        {"gateway-port", Kind::number, 0, 65535},
        {"state", Kind::text},
        {"ready-file", Kind::text},
        {"material", Kind::text}}},
      {"exec", {"COMMAND"}, client({{"cwd", Kind::text}, {"timeout", Kind::number, 0, 1000000}, kId, kWait})},
      {"read", {"PATH"}, client({{"max-bytes", Kind::number}, kId, kWait})},
      {"write", {"PATH", "CONTENT"}, client({kId, kWait})},
      {"cancel", {"ID"}, client({})},
      {"revoke", {}, client({})},
      {"devices", {}, client({})},
      {"events", {}, client({})},
      {"page", {"ACTION"}, client({})},
      {"reports", {}, client({})},
  };
  return table;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) out += (out.empty() ? "" : " ") + std::string(w);
  return out;
}

}  // namespace

const std::string_view kUsage =
    "usage:\n"
    "  tovek-devserver serve [--web-port N] [--gateway-port N] [--state FILE] [--ready-file FILE]\n"
    "                        [--material DIR]\n"
    "      run the demo web application and gateway on 127.0.0.1 (ports: web 47801, gateway 47802;\n"
    "      0 picks a free one). The ready file (mode 0600) holds the ports and this run's operator token.\n"
    "  tovek-devserver exec COMMAND [--cwd DIR] [--timeout SEC] [--id ID]   run a shell command on the device\n"
    "  tovek-devserver read PATH [--max-bytes N] [--id ID]                 read a text file\n"
    "  tovek-devserver write PATH CONTENT [--id ID]                        write a text file\n"
    "  tovek-devserver cancel ID | revoke | devices | events\n"
    "  tovek-devserver page ACTION     ask the demo page to run pair, pause, resume, forget, notify or info\n"
    "  tovek-devserver reports         what the demo page reported\n"
    "\n"
    "The other commands talk to a running devserver with the token from its ready file:\n"
    "  --ready-file FILE   the ready file of that run (default: the build's demo/ready.json; installed:\n"
    "                      tovek-devserver/ready.json in $XDG_RUNTIME_DIR)\n"
    "  --port N            its web port (default: the one in the ready file)\n"
    "  --device ID         the device to address (default: the connected one)\n"
    "  --wait-ms N         how long exec, read and write wait for the answer\n"
    "Put -- before a COMMAND, PATH or CONTENT that starts with a dash.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (the answer says why), 2 usage error.\n";

std::optional<std::int64_t> Invocation::number(const std::string& name) const {
  const std::string* text = option(name);
  return text ? whole_number(*text) : std::nullopt;
}

std::expected<Invocation, UsageError> parse_command_line(const std::vector<std::string>& args) {
  const auto is_help = [](const std::string& a) { return a == "--help" || a == "-h"; };
  const auto dashes = std::find(args.begin(), args.end(), "--");
  if (std::any_of(args.begin(), dashes, is_help))
    return Invocation{.help = true, .command = {}, .words = {}, .options = {}};
  if (args.empty()) return std::unexpected(UsageError{"no command given"});

  const auto& table = commands();
  const auto known = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == args[0]; });
  if (known == table.end()) return std::unexpected(UsageError{"unknown command \"" + args[0] + "\""});

  Invocation out;
  out.command = args[0];
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      out.words.push_back(arg);
      continue;
    }
    const std::string name = arg.starts_with("--") ? arg.substr(2) : arg.substr(1);
    const auto option =
        std::find_if(known->options.begin(), known->options.end(), [&](const OptionSpec& o) { return o.name == name; });
    if (!arg.starts_with("--") || option == known->options.end()) {
      return std::unexpected(UsageError{"unknown option " + arg + " for " + out.command});
    }
    if (i + 1 >= args.size()) return std::unexpected(UsageError{arg + " needs a value"});
    const std::string& value = args[++i];
    if (option->kind == Kind::number) {
      const auto number = whole_number(value);
      if (!number || *number < option->min || *number > option->max) {
        return std::unexpected(UsageError{arg + " wants a whole number from " + std::to_string(option->min) + " to " +
                                          std::to_string(option->max) + ", not \"" + value + "\""});
      }
    }
    if (out.options.count(name)) return std::unexpected(UsageError{arg + " is given twice"});
    out.options[name] = value;
  }
  if (out.words.size() != known->words.size()) {
    const std::string wanted = known->words.empty() ? "no further words" : joined(known->words);
    return std::unexpected(UsageError{out.command + " takes " + wanted + ", got " + std::to_string(out.words.size()) +
                                      (out.words.size() == 1 ? " word" : " words")});
  }
  return out;
}

}  // namespace tovek::devserver
