// The deep-link component: links of the program's own scheme given on the command line, at launch or
// forwarded by a second launch, raised as deep-link events.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/shell.h"
#include "url/url.h"

namespace tovek::shell {

// The arguments that are URLs of the deep-link scheme, in order.
std::vector<std::string> deep_links_in(std::span<const std::string> args);

// The deep links this process was launched with (read once, at start).
const std::vector<std::string>& launch_deep_links();
void set_launch_deep_links(std::vector<std::string> links);

// The deep-link event: its payload is a JSON array of the URL strings. Raised on the UI thread for
// the links a second launch forwards. Until a listener is set, events are dropped.
using DeepLinkListener = std::function<void(std::string_view payload_json)>;
void listen_for_deep_links(DeepLinkListener listener);
// Raises the event for `links` (nothing when empty or nobody listens).
void raise_deep_link_event(const std::vector<std::string>& links);

// Turns a deep link into a page of the application (the sign-in callback and open links). Used for the
// launch links when the window starts. Until one is set, no link yields a page.
using DeepLinkResolver = std::function<std::optional<url::Url>(Shell& shell, const url::Url& link)>;
void set_deep_link_resolver(DeepLinkResolver resolver);
std::optional<url::Url> resolve_deep_link(Shell& shell, const url::Url& link);

}  // namespace tovek::shell
