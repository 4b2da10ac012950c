// The command surface pages may reach: the declared commands, the capabilities that grant them, and the
// argument shape of each command registered on this platform.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::shell::bridge {

enum class ArgType {
  text,          // a JSON string, required
  text_or_null,  // a JSON string or null; a missing key reads as null
  boolean,       // a JSON boolean, required
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  // Declared for every platform, but only registered ones have a body here; the others are unknown.
  bool registered;
  std::span<const ArgSpec> args;
};

// Every command the application declares, registered here or not.
std::span<const CommandSpec> declared_commands();

// The registered command with exactly this name (case-sensitive), or nullptr.
const CommandSpec* find_registered_command(std::string_view name);

// "allow-" / "deny-" followed by the command name with underscores written as hyphens.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// A capability grants permissions to pages of the application's remote origin in named windows, on the
// listed platforms.
struct Capability {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> platforms;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> permissions;
};

std::span<const Capability> capabilities();

// One admitted (command, window) pair; the origin is the permission set's remote origin.
struct AccessRule {
  std::string command;
  std::string window;
};

// The rules the capabilities give on one platform ("linux", "windows", "android", ...): one per allowed
// permission whose command is registered; unregistered commands get no rule.
std::vector<AccessRule> resolve_rules(std::string_view platform);

}  // namespace tovek::shell::bridge
