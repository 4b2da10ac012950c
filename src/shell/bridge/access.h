// The gate in front of every page command: which caller may send which command.
//
// The caller's origin is the Origin header the web engine puts on the calling frame's request. Page
// script cannot forge it, and it names the frame that made the call (a sandboxed frame sends "null"),
// unlike the main frame's URL. There is no preflight for our scheme, so a call must also carry a header
// that a simple request cannot: a no-cors request, or a form post, never reaches a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/commands.h"
#include "url/url.h"

namespace tovek::shell::bridge {

// The non-safelisted header every bridge call carries. Its value is a key made once per launch and
// known only to the page script, so a call must come through the script's own channel: a same-origin
// frame without the script, or page code calling the scheme directly, is refused.
inline constexpr std::string_view kInvokeHeader = "X-Tovek-Invoke";

// What the web engine tells us about one call.
struct CallerFacts {
  std::string_view window_label;          // "" when the request's web view is not one of ours
  std::string_view method;                // "POST"
  std::optional<std::string_view> origin;  // the Origin header, absent when the engine sent none
  std::optional<std::string_view> invoke_header;
  std::optional<std::string_view> content_type;
};

class PermissionSet {
 public:
  // Rules for `platform`, admitting pages of `remote_origin` only, when they send `invoke_key`.
  PermissionSet(url::Origin remote_origin, std::string_view platform, std::string invoke_key);

  // The build-time default application origin, for this build's platform, with a fresh invoke key. An
  // application URL overridden at start does not move it.
  static PermissionSet for_build();

  // Whether the caller is one the set speaks to at all: a proper bridge call from a page of the remote
  // origin in a window some rule names. Everything else is refused as not allowed before the command
  // name is even looked at, so foreign pages learn nothing about which commands exist.
  bool admits_caller(const CallerFacts& caller) const;

  // Whether a rule admits this registered command for the caller's window.
  bool admits_command(const CallerFacts& caller, std::string_view command) const;

  // Who may read a not-allowed refusal: the caller's own origin when the call came through this launch's
  // page script (it carries the invoke key) from a page of some other tuple origin, such as an application
  // URL overridden at start; its promise then rejects with the refusal text instead of a bare network
  // error. Nothing for anyone else, who learns nothing.
  std::optional<std::string> refusal_reader(const CallerFacts& caller) const;

  // The remote origin's serialisation ("http://127.0.0.1:47801"): the only value sent back as
  // Access-Control-Allow-Origin.
  const std::string& origin_text() const { return origin_text_; }

  // The value the invoke header must carry; the page script is composed with it.
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  bool origin_matches(std::string_view origin_header) const;
  bool carries_key(const CallerFacts& caller) const;

  url::Origin origin_;
  std::string origin_text_;
  std::string invoke_key_;
  std::vector<AccessRule> rules_;
};

// The platform name this build reports to pages and resolves capabilities for.
std::string_view build_platform();

}  // namespace tovek::shell::bridge
