/*
 * Holds the tables of commands, argument shapes and capabilities, and joins them into the access
 * rules of one platform. resolve_rules takes the capabilities that list the platform, derives the
 * allow permission of each registered command and adds a rule per window where the capability
 * grants it. The tables are linked only by spelling. They are constants with static storage, so
 * the spans and pointers handed out stay valid for the whole process.
 */
#include "shell/bridge/commands.h"

#include <algorithm>
#include <array>

namespace tovek::shell::bridge {
namespace {

constexpr std::array<ArgSpec, 4> kNotifyArgs = {{
    {"title", ArgType::text},
    {"body", ArgType::text_or_null},
    {"tag", ArgType::text_or_null},
    {"url", ArgType::text_or_null},
}};
constexpr std::array<ArgSpec, 3> kCompleteArgs = {{
    {"deviceId", ArgType::text},
    {"pairingToken", ArgType::text},
    {"gatewayUrl", ArgType::text},
}};
constexpr std::array<ArgSpec, 1> kSetPausedArgs = {{{"paused", ArgType::boolean}}};

// The mobile builds register the last six; here they are declared only.
constexpr std::array<CommandSpec, 12> kCommands = {{
    {"notify", true, kNotifyArgs},
    {"notification_permission", true, {}},
    {"device_info", true, {}},
    {"device_complete", true, kCompleteArgs},
    {"device_set_paused", true, kSetPausedArgs},
    {"device_forget", true, {}},
    {"open_link", false, {}},
    {"push_forget", false, {}},
    {"push_request", false, {}},
    {"push_settings", false, {}},
    {"push_status", false, {}},
    {"push_view", false, {}},
}};

constexpr std::array<std::string_view, 3> kDesktopPlatforms = {"linux", "windows", "macos"};
constexpr std::array<std::string_view, 2> kMobilePlatforms = {"android", "ios"};
constexpr std::array<std::string_view, 1> kMainWindow = {"main"};

// These names are compared as text with what allow_permission builds, so a misspelt entry raises
// no error and simply grants nothing.
constexpr std::array<std::string_view, 2> kRemotePermissions = {"allow-notify", "allow-notification-permission"};
constexpr std::array<std::string_view, 4> kDevicePermissions = {"allow-device-info", "allow-device-complete",
                                                                "allow-device-set-paused", "allow-device-forget"};
// Only the first two of these eight become rules; the other six belong to commands that kCommands
// leaves unregistered.
constexpr std::array<std::string_view, 8> kAndroidPermissions = {
    "allow-notify",       "allow-notification-permission", "allow-open-link",   "allow-push-forget",
    "allow-push-request", "allow-push-settings",           "allow-push-status", "allow-push-view"};

// On "linux" the first capability gives two rules and the last one four, six in all, each for
// "main". On "android" only the middle one applies.
constexpr std::array<Capability, 3> kCapabilities = {{
    {"tovek-remote", "Notifications for the remote web application in the main window", kDesktopPlatforms, kMainWindow,
     kRemotePermissions},
    {"tovek-android", "Links and push messages for the remote web application on mobile", kMobilePlatforms, kMainWindow,
     kAndroidPermissions},
    {"tovek-device", "The device agent's commands for the remote web application in the main window", kDesktopPlatforms,
     kMainWindow, kDevicePermissions},
}};

// For example, "device_set_paused" becomes "device-set-paused", the spelling the permission lists
// use.
std::string with_hyphens(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

template <typename Range>
bool contains(const Range& range, std::string_view value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

}  // namespace

std::span<const CommandSpec> declared_commands() { return kCommands; }

// A declared but unregistered name such as "open_link" gives nullptr, just as an unknown name
// does, so callers cannot tell the two apart. The pointer refers to the static table and is not to
// be freed.
const CommandSpec* find_registered_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.registered && c.name == name) return &c;
  }
  return nullptr;
}

std::string allow_permission(std::string_view command) { return "allow-" + with_hyphens(command); }
std::string deny_permission(std::string_view command) { return "deny-" + with_hyphens(command); }

std::span<const Capability> capabilities() { return kCapabilities; }

// A platform that no capability lists gets an empty result, and a permission set built from it
// then admits nobody.
std::vector<AccessRule> resolve_rules(std::string_view platform) {
  std::vector<AccessRule> rules;
  for (const auto& capability : kCapabilities) {
    if (!contains(capability.platforms, platform)) continue;
    for (const auto& command : kCommands) {
      // Two capabilities granting one command for the same platform and window would give the rule
      // twice, as nothing merges them; a check that looks for any matching rule is not affected.
      if (!command.registered || !contains(capability.permissions, allow_permission(command.name))) continue;
      for (const auto window : capability.windows) {
        rules.push_back({std::string(command.name), std::string(window)});
      }
    }
  }
  return rules;
}

}  // namespace tovek::shell::bridge
