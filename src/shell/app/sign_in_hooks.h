// Hooks the browser sign-in and the deep links into the running window. Header-only so that this
// library needs nothing of the window's own; included by the start sequence.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/base/deep_link.h"
#include "shell/base/external_opener.h"
#include "shell/base/shell.h"
#include "shell/signin/browser_sign_in.h"
#include "shell/signin/deep_link.h"
#include "shell/signin/sign_in_ports.h"
#include "shell/window/main_window.h"
#include "shell/window/navigation_effects.h"

namespace tovek::shell {

inline SignInPorts window_sign_in_ports(Shell& shell) {
  SignInPorts ports = shell_sign_in_ports(shell);
  ports.open_external = [](const url::Url& target) { open_external(target.href()); };
  ports.navigate_main = [](const url::Url& target) { navigate_main(target); };
  return ports;
}

// Before the start URL is chosen: the sign-in path of the navigation hook, and the resolver that
// launch links go through.
inline void install_sign_in_hooks() {
  set_sign_in_starter([](Shell& shell, const url::Url& target) {
    start_browser_sign_in(shell.app_url(), target, window_sign_in_ports(shell));
  });
  set_deep_link_resolver([](Shell& shell, const url::Url& link) {
    return resolve_callback_link(link, shell.app_url(), window_sign_in_ports(shell));
  });
}

// Last in the start sequence: links forwarded while the program runs show the window and lead it on.
inline void listen_for_window_deep_links(std::shared_ptr<Shell> shell) {
  listen_for_deep_links([shell = std::move(shell)](std::string_view payload) {
    handle_deep_link_event(payload, shell->app_url(), window_sign_in_ports(*shell),
                           [](std::optional<url::Url> target) { show_main_window(std::move(target)); });
  });
}

}  // namespace tovek::shell
