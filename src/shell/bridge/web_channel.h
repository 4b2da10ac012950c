// The page channel on WebKitGTK: page calls arrive as fetch() POSTs to tovek-ipc://localhost/<command>
// and are answered like HTTP responses. Every call is checked in native code: the web engine's own
// Origin header of the calling frame, the invoke header, the method and the calling window.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/bridge/dispatcher.h"

namespace tovek::shell::bridge {

// Largest argument body read; a longer one is refused as bad arguments.
inline constexpr std::size_t kMaxCallBody = 64 * 1024;

// Serves the channel scheme on `context`. Requests from `main_view` are the window "main"; any other
// web view on the context is no window of the permission set. The dispatcher lives as long as the
// context serves the scheme. UI thread.
void serve_channel(WebKitWebContext* context, WebKitWebView* main_view, std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace tovek::shell::bridge
