// The page channel on WebKitGTK: a script message handler with replies that exists only in a script
// world of our own. Our channel script runs in that world in the top frame of the main window and
// forwards the page script's calls to it; page code, and every frame, run in other worlds and cannot
// reach the handler at all. The page's content security policy does not apply to it.
//
// The page script and the channel script meet at document start, before any page script runs, on a
// detached node that only their closures hold (see the two scripts); calls and answers travel on it as
// JSON text.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/bridge/dispatcher.h"
#include "url/url.h"

namespace tovek::shell::bridge {

// The script world the channel lives in, and the handler's name there.
inline constexpr std::string_view kChannelWorld = "tovek-bridge";
inline constexpr std::string_view kChannelHandler = "tovek";

// The channel script with the application origin put in: it forwards calls only from pages of that
// origin, and tells the shell the calling document's origin with each one.
std::string compose_channel_script(const url::Origin& app_origin);

// Adds the channel script for pages of `app_origin` to the top frame of every document of
// `user_content`, and answers its calls through `dispatcher` as calls of the window `window_label`.
// The dispatcher lives as long as the content manager. UI thread, before the first load.
void serve_channel(WebKitUserContentManager* user_content, const url::Origin& app_origin, std::string_view window_label,
                   std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace tovek::shell::bridge
