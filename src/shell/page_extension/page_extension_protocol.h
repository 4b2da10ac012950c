// What the shell and its web process extension say to each other.
#pragma once

#include <string_view>

namespace tovek::shell {

// The extension's folder below the program's private libraries, and its file name there.
inline constexpr std::string_view kPageExtensionFolder = "page-extension";
inline constexpr std::string_view kPageExtensionFile = "libtovek-page-extension.so";

// Sent by the extension for each page it holds navigations of.
inline constexpr std::string_view kPageExtensionReady = "tovek-page-extension-ready";

// Sent by the extension when a frame other than the main frame gets a document (its request leaves, or
// its window is made for scripts): from then until the main frame's next document, a navigation that
// names no frame may be a frame's.
inline constexpr std::string_view kSubframeSeen = "tovek-subframe-seen";

// Sent by the extension when the main frame's document calls window.open, just before the engine asks
// the shell for the new window; its parameter is the URL asked for, resolved against the document (a
// string, empty when the call named none). Frames other than the main frame send nothing, so a new
// window the shell hears of without this is a frame's.
inline constexpr std::string_view kMainFrameOpens = "tovek-main-frame-opens";

// Sent by the extension when the main frame's document calls click() on one of its links (also one not in
// the document, which no event listener of the window hears), just before the link is followed; its
// parameter is the link's URL.
inline constexpr std::string_view kMainFrameClicksLink = "tovek-main-frame-clicks-link";

// Sent by the extension when the main frame's document submits a form into the main frame, just before
// the engine asks the shell about the navigation. A form of another frame aimed at the top sends nothing.
inline constexpr std::string_view kMainFrameSubmits = "tovek-main-frame-submits";

// Sent by the extension when the main frame's document starts a navigation of its own (the `navigate`
// event of the page's navigation object, which the engine fires only for navigations that this document
// or one of the same origin starts, and only to web addresses), just before the engine asks the shell
// about it; its parameter is the URL it goes to. A frame of another origin that moves the top, and the
// shell's own loads, send nothing.
inline constexpr std::string_view kMainFrameNavigates = "tovek-main-frame-navigates";

// Sent by the extension once the main frame's navigations are told as above; without it (an engine
// without the navigation object) a navigation that was not told says nothing about who started it.
inline constexpr std::string_view kMainFrameNavigationsTold = "tovek-main-frame-navigations-told";

// Sent by the shell to the extension just before it lets a navigation through to be held; its parameter is
// the navigation's URL. If that navigation is about to leave the main frame's document, the extension asks
// the engine to confirm leaving (the document's beforeunload) and tells the shell with
// kHeldNavigationLeavesMainFrame; the shell answers the confirmation "stay", so the held navigation never
// starts a load of the main frame, which would stop the document's own loads. If it loads into another
// frame, it is held there as before.
inline constexpr std::string_view kNavigationHeld = "tovek-navigation-held";

// Sent by the extension when the main frame's document is about to be left for a held navigation, just
// before the engine asks the shell to confirm; its parameter is the held navigation's URL.
inline constexpr std::string_view kHeldNavigationLeavesMainFrame = "tovek-held-navigation-leaves-main-frame";

// The engine's name for the feature that gives pages the navigation object, off by default.
inline constexpr std::string_view kNavigationFeature = "NavigationAPI";

}  // namespace tovek::shell
