#include "shell/bridge/access.h"

#include <algorithm>

#include "build_config/build_config.h"

namespace tovek::shell::bridge {

std::string_view build_platform() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

PermissionSet::PermissionSet(url::Origin remote_origin, std::string_view platform)
    : origin_(std::move(remote_origin)), origin_text_(origin_.serialize()), rules_(resolve_rules(platform)) {}

PermissionSet PermissionSet::for_build() {
  auto parsed = url::parse(build_config::kDefaultAppUrl);
  // A default URL that does not parse admits nobody: an opaque origin matches nothing.
  return PermissionSet(parsed ? parsed->origin() : url::Origin::make_opaque(), build_platform());
}

bool PermissionSet::origin_matches(std::string_view origin) const {
  if (origin_.opaque) return false;
  // Parsed rather than compared as text, so that the rule is the same-origin rule used everywhere else;
  // text that is not exactly a serialised tuple origin (a path, credentials, an explicit default port,
  // "null") is no origin to trust.
  auto parsed = url::parse(origin);
  if (!parsed || parsed->origin().opaque || parsed->origin().serialize() != origin) return false;
  return parsed->origin().same_origin(origin_);
}

bool PermissionSet::admits_caller(const CallerFacts& caller) const {
  if (!caller.origin || !origin_matches(*caller.origin)) return false;
  return std::any_of(rules_.begin(), rules_.end(),
                     [&](const AccessRule& rule) { return rule.window == caller.window_label; });
}

bool PermissionSet::admits_command(const CallerFacts& caller, std::string_view command) const {
  if (!admits_caller(caller)) return false;
  return std::any_of(rules_.begin(), rules_.end(), [&](const AccessRule& rule) {
    return rule.command == command && rule.window == caller.window_label;
  });
}

}  // namespace tovek::shell::bridge
