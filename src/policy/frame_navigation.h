// Navigations of whichever frame the web engine says is navigating. WebKitGTK asks about the
// navigations of every frame without saying which frame navigates, while the table in navigation.h is
// the main frame's alone: where its decision starts something for the window (the system opener, the
// browser sign-in, a navigation of the window), the frame has to be known first. A navigation is held
// until the engine has said which frame it is (held form below), or it carries the engine's fetch
// metadata, which names the destination.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "policy/navigation.h"
#include "url/url.h"

namespace tovek::policy {

enum class Frame { main, sub, unknown };

// Whether the main frame's decision does more than allow or refuse: then it is for the main frame only.
bool needs_main_frame(const Decision& decision);

// The frame a request's fetch metadata destination ("Sec-Fetch-Dest") names: "document" is the top-level
// document, a nested document ("iframe", "frame", "object", "embed") a subframe; any other value, or
// none, names no frame.
Frame frame_of_destination(std::optional<std::string_view> destination);

// The decision for a navigation of `frame`. The main frame gets the main frame's table. Any other frame,
// or one not known, loads what the main frame would load and is refused where the main frame's decision
// would start something: a frame never opens anything, starts a sign-in or moves the window.
Decision decide_frame_navigation(const NavigationContext& context, const url::Url& target, Frame frame);

// A navigation held until its frame is known travels to an address of this scheme that carries it.
inline constexpr std::string_view kHeldScheme = "tovek-held";

// "tovek-held://localhost/?target=<the target, form-encoded>"
std::string held_navigation_uri(const url::Url& target);

// The target a held address carries; nullopt for any other address.
std::optional<url::Url> held_navigation_target(std::string_view uri);

}  // namespace tovek::policy
