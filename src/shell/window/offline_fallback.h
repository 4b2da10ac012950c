// When the application cannot be reached: the built-in offline page in place of the web view's own
// error text, kept under the address that failed so that its retry goes back there.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/base/shell.h"
#include "url/url.h"

namespace tovek::shell {

// Whether a failed main-frame load of `failing_uri` with `error` is the application being out of reach:
// a network failure (no route, no answer, refused, name not found) of the application origin. An HTTP
// error is a page of its own and never fails the load; cancellations, policy stops and certificate
// failures are not the network being away.
bool is_app_unreachable(const url::Origin& app_origin, std::string_view failing_uri, const GError* error);

// The offline page as a document of its own, with its content security policy inside it (no response
// headers carry one); nullopt when the asset cannot be read.
std::optional<std::string> offline_document();

// Shows the offline page in `view` whenever a load of `shell`'s application fails for being out of
// reach. UI thread; `shell` outlives the view.
void show_offline_page_when_unreachable(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
