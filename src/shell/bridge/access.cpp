#include "shell/bridge/access.h"

#include <algorithm>
#include <cctype>

#include "build_config/build_config.h"
#include "core/crypto.h"

namespace tovek::shell::bridge {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "application/json" with optional parameters ("; charset=utf-8").
bool is_json_content_type(std::string_view value) {
  const auto semi = value.find(';');
  auto media = value.substr(0, semi);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return iequals(media, "application/json");
}

}  // namespace

std::string_view build_platform() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

PermissionSet::PermissionSet(url::Origin remote_origin, std::string_view platform, std::string invoke_key)
    : origin_(std::move(remote_origin)),
      origin_text_(origin_.serialize()),
      invoke_key_(std::move(invoke_key)),
      rules_(resolve_rules(platform)) {}

PermissionSet PermissionSet::for_build() {
  auto parsed = url::parse(build_config::kDefaultAppUrl);
  // A default URL that does not parse admits nobody: an opaque origin matches nothing.
  // An empty key (the generator failed) admits nobody.
  return PermissionSet(parsed ? parsed->origin() : url::Origin::make_opaque(), build_platform(),
                       core::random_hex(16));
}

namespace {

// The engine writes the frame's origin in its serialised form; parse it rather than compare text so that
// the rule is the same-origin rule everywhere else uses; text that is not exactly a serialised tuple
// origin (a path, credentials, an explicit default port, "null") is not an Origin header to trust.
std::optional<url::Origin> tuple_origin(std::string_view origin_header) {
  auto parsed = url::parse(origin_header);
  if (!parsed || parsed->origin().opaque) return std::nullopt;
  if (parsed->origin().serialize() != origin_header) return std::nullopt;
  return parsed->origin();
}

}  // namespace

bool PermissionSet::origin_matches(std::string_view origin_header) const {
  if (origin_.opaque) return false;
  const auto caller = tuple_origin(origin_header);
  return caller && caller->same_origin(origin_);
}

bool PermissionSet::carries_key(const CallerFacts& caller) const {
  return !invoke_key_.empty() && caller.invoke_header && *caller.invoke_header == invoke_key_;
}

std::optional<std::string> PermissionSet::refusal_reader(const CallerFacts& caller) const {
  if (!carries_key(caller) || !caller.origin || !tuple_origin(*caller.origin)) return std::nullopt;
  return std::string(*caller.origin);
}

bool PermissionSet::admits_caller(const CallerFacts& caller) const {
  if (caller.method != "POST") return false;
  if (!caller.origin || !origin_matches(*caller.origin)) return false;
  if (!carries_key(caller)) return false;
  if (!caller.content_type || !is_json_content_type(*caller.content_type)) return false;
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
