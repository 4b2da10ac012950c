#include "shell/tray/tray_status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/diagnostics.h"
#include "core/translation.h"
#include "core/utf8.h"

namespace tovek::shell {
namespace {

constexpr std::size_t kRunningTextLimit = 48;

struct Rgb {
  std::uint8_t r, g, b;
};

// A round badge in the lower right quarter of the icon, in the state's colour, at each size hosts draw.
std::vector<IconPixmap> badge_pixmaps(Rgb colour) {
  std::vector<IconPixmap> out;
  for (const int size : {16, 22, 32, 48, 64}) {
    IconPixmap p;
    p.width = size;
    p.height = size;
    p.argb.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
    const double radius = size * 0.22;
    const double centre = size - radius - size * 0.04;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
        // A white ring keeps the badge visible on icons and panels of any colour; edges are smoothed.
        const double outer = std::clamp(radius + 1.0 - d, 0.0, 1.0);
        if (outer <= 0.0) continue;
        const double inner = std::clamp(radius - 0.5 - d, 0.0, 1.0);
        auto mix = [inner](std::uint8_t c) {
          return static_cast<std::uint8_t>(std::lround(c * inner + 255.0 * (1.0 - inner)));
        };
        std::uint8_t* px = &p.argb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + x) * 4];
        px[0] = static_cast<std::uint8_t>(std::lround(255.0 * outer));
        px[1] = mix(colour.r);
        px[2] = mix(colour.g);
        px[3] = mix(colour.b);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

AgentStatus agent_status(const AgentFacts& facts) {
  if (!facts.paired) return AgentStatus::unpaired;
  if (facts.paused) return AgentStatus::paused;
  if (!facts.running.empty()) return AgentStatus::running;
  if (facts.connected) return AgentStatus::connected;
  if (facts.key_unusable) return AgentStatus::key_problem;
  return AgentStatus::connecting;
}

std::string shortened_for_tray(std::string_view text, std::size_t limit) {
  std::string flat(core::utf8::trim_white_space(text));
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  const std::string_view head = core::utf8::first_code_points(flat, limit);
  if (head.size() == flat.size() || limit == 0) return std::string(head);
  return std::string(core::utf8::first_code_points(flat, limit - 1)) + "\xE2\x80\xA6";  // "…"
}

TrayStatusView tray_status_view(const std::optional<AgentFacts>& facts) {
  if (!facts) return {};
  switch (agent_status(*facts)) {
    case AgentStatus::unpaired: return {_("Not paired: your Tovek account cannot use this computer"), "", {}};
    case AgentStatus::connecting:
      return {_("Offline: connecting to Tovek\u2026"), "network-offline", badge_pixmaps({0x8a, 0x8a, 0x8a})};
    case AgentStatus::connected:
      return {_("Connected: your Tovek account can run commands on this computer"), "emblem-default",
              badge_pixmaps({0x2e, 0x7d, 0x32})};
    case AgentStatus::paused:
      return {_("Paused: your Tovek account cannot run commands on this computer"), "media-playback-pause",
              badge_pixmaps({0xf9, 0xa8, 0x25})};
    case AgentStatus::key_problem:
      return {_("Key problem: this computer's device key cannot be used; forget this computer and pair it again"),
              "dialog-error", badge_pixmaps({0xc6, 0x28, 0x28})};
    case AgentStatus::running: {
      const std::string first = shortened_for_tray(facts->running.front(), kRunningTextLimit);
      // TRANSLATORS: {} is the command that runs (or the path read or written).
      std::string words = core::fill(_("running: {}"), {first});
      if (facts->running.size() > 1) {
        // TRANSLATORS: the first {} is the oldest command that runs, the second how many others run beside it.
        words = core::fill(_("running: {} (and {} more)"), {first, std::to_string(facts->running.size() - 1)});
      }
      return {std::move(words), "media-playback-start", badge_pixmaps({0x15, 0x65, 0xc0})};
    }
  }
  return {};
}

}  // namespace tovek::shell
