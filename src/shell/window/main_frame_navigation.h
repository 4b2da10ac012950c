// Where the window may go. WebKitGTK asks about the navigations of every frame without saying which
// frame navigates, and the navigation table (policy/navigation.h) is the main frame's. Where the frame
// makes no difference (the table only allows or refuses) the answer is given at once. Where the table
// would start something for the window (the system opener, the browser sign-in, a navigation of the
// window) it is started only once it is known that the navigation is the main frame's:
//   - a link the window's own document activates (the user's click or middle click, seen in a script
//     world of the shell's own, assets/link_clicks.js; or the page's click() on a link, seen by the page
//     extension) is told just before the navigation it starts is asked about;
//   - so is a form the window's document submits into itself (the page extension);
//   - so is a change of its location to a web address (the page extension hears its navigation object's
//     navigate event, which a frame of another origin moving the top does not fire); and the shell's own
//     loads are known by the address the view is loading;
//   - a redirect carries the engine's fetch metadata, whose destination names the frame;
//   - while the main frame's document has no frames (the page extension tells of every frame that gets a
//     document), every navigation is the main frame's;
//   - any other navigation (a frame's own navigation or its change of the top's location, the main
//     frame's change of location to an address that is not a web one, such as a mail link) is let through to
//     the page extension (src/shell/page_extension), which sends its request to the held address
//     instead; the shell answers that locally, and the engine's response decision says whether the
//     document is the main frame's. Nothing reaches the network. One that is about to leave the main
//     frame's document is stopped just before by a confirmation the extension asks for and the shell
//     declines, so it stops none of the document's loads in progress (the engine asks for it only once
//     the user has used the page; before that, a held navigation of the main frame stops them, like any
//     navigation it starts). A held link, form or change of location to a web address that turns out to
//     be the main frame's was not the window document's own (those are told above): it is another
//     frame's aimed at the top, and is judged as that frame's. So is a held change of the top's location
//     that the user started with a press the top document did not see (it went into a frame).
// A subframe's navigation loads in its frame or is refused; it never opens anything, starts a sign-in
// or moves the window. What leaves the program also passes the outside open budget.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "policy/frame_navigation.h"
#include "shell/base/shell.h"
#include "url/url.h"

namespace tovek::shell {

// One navigation decided for good: its target, the frame the engine named (unknown when it named
// none), the decision, and whether it had been held until the frame was known.
struct NavigationDecided {
  url::Url target;
  policy::Frame frame;
  policy::Decision decision;
  bool held;
};

// The script world of the shell's own in which the link-click script (assets/link_clicks.js) tells the
// shell of every link the top document activates, and the name of its message handler.
inline constexpr std::string_view kLinkClicksWorld = "tovek-navigation";
inline constexpr std::string_view kLinkClicksHandler = "tovek-link";
// The handler in the same world that the top document tells of each press of the user's it sees.
inline constexpr std::string_view kPressesHandler = "tovek-press";

// The link a message of the link-click script names; nothing for a message that is not a string.
std::optional<std::string> clicked_link_of(WebKitJavascriptResult* result);

// The text a page extension message carries; nothing for a message without a string.
std::optional<std::string> message_text_of(WebKitUserMessage* message);

// Whether an address told by the page (a link it activated, a place it goes to) is `target`.
bool same_address(const std::optional<std::string>& told, const url::Url& target);

// Test seam: told of every navigation decided for good, after its side effect has started. UI thread.
void set_navigation_observer(std::function<void(const NavigationDecided&)> observer);

// Judges the navigations of `view`, which runs on `context`, for the application of `shell`; gives the
// context the page extension. UI thread, before the first load; `shell` outlives the view.
void decide_navigations(WebKitWebView* view, WebKitWebContext* context, Shell& shell);

}  // namespace tovek::shell
