// When the web process that shows the page ends (a crash, the engine's memory limit, a kill): the window
// reloads the page once, and if it ends again within a minute shows a built-in page of its own that says
// so, with a button to load it again, instead of reloading in a loop.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/base/shell.h"

namespace tovek::shell {

inline constexpr std::chrono::seconds kPageStopsApart{60};

// The stopped page as a document of its own, with its content security policy inside it; nullopt when
// the asset cannot be read.
std::optional<std::string> stopped_document();

// What the window does when its web process ends. UI thread; `shell` outlives the view.
void reload_when_the_page_stops(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
