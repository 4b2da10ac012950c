// The gate in front of every page command: which caller may send which command.
//
// A call reaches the shell only through the page channel (web_channel.h): a message handler that exists
// in a script world of our own, where no page code runs and no frame but the top one has our script.
// The caller's origin is the one that script reads from the calling document when it forwards the call;
// page code cannot change what the script reads, and there is no key to steal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/commands.h"
#include "url/url.h"

namespace tovek::shell::bridge {

// What the channel tells us about one call.
struct CallerFacts {
  std::string_view window_label;           // "" when the call came from no window of ours
  std::optional<std::string_view> origin;  // the calling document's origin, serialised, at the time of the call
};

class PermissionSet {
 public:
  // Rules for `platform`, admitting pages of `remote_origin` only.
  PermissionSet(url::Origin remote_origin, std::string_view platform);

  // The build-time default application origin, for this build's platform. An application URL
  // overridden at start does not move it.
  static PermissionSet for_build();

  // Whether the caller is one the set speaks to at all: a page of the remote origin in a window some
  // rule names. Everything else is refused as not allowed before the command name is looked at.
  bool admits_caller(const CallerFacts& caller) const;

  // Whether a rule admits this registered command for the caller's window.
  bool admits_command(const CallerFacts& caller, std::string_view command) const;

  // The remote origin's serialisation ("http://127.0.0.1:47801").
  const std::string& origin_text() const { return origin_text_; }

 private:
  bool origin_matches(std::string_view origin) const;

  url::Origin origin_;
  std::string origin_text_;
  std::vector<AccessRule> rules_;
};

// The platform name this build reports to pages and resolves capabilities for.
std::string_view build_platform();

}  // namespace tovek::shell::bridge
