// What the tray says of the device agent: its state in words for the tooltip, and the overlay drawn over
// the application icon, so the user can see at a glance whether their account can reach this computer
// and whether it is doing something here now.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray/status_notifier_item.h"

namespace tovek::shell {

enum class AgentStatus { unpaired, connecting, connected, paused, key_problem, running };

struct AgentFacts {
  bool paired = false;
  bool paused = false;
  bool connected = false;
  bool key_unusable = false;
  // What runs now (the command or path of each request), oldest first.
  std::vector<std::string> running;
};

// The one state shown, by what matters most to the user: not paired, then paused, then running, then
// connected, then a key that cannot be used, else connecting (or offline, which looks the same here).
AgentStatus agent_status(const AgentFacts& facts);

struct TrayStatusView {
  std::string words;         // the tooltip's text
  std::string overlay_name;  // a theme icon name for the overlay; empty for none
  std::vector<IconPixmap> overlay_pixmaps;
};

// Without facts (no device agent this run) the tray says nothing beyond its title.
TrayStatusView tray_status_view(const std::optional<AgentFacts>& facts);

// `text` cut to `limit` code points with "…" at the end when it was longer; line breaks become spaces.
std::string shortened_for_tray(std::string_view text, std::size_t limit);

}  // namespace tovek::shell
