#include "shell/base/deep_link.h"

#include <boost/json.hpp>

#include <mutex>

#include "build_config/build_config.h"

namespace tovek::shell {
namespace {

// Set and used on the UI thread; the mutex only guards against a stray call from elsewhere.
std::mutex hooks_mutex;
std::vector<std::string> launch_links;
DeepLinkListener listener;
DeepLinkResolver resolver;

}  // namespace

std::vector<std::string> deep_links_in(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    auto parsed = url::parse(arg);
    if (parsed && parsed->scheme() == build_config::kDeepLinkScheme) links.push_back(arg);
  }
  return links;
}

const std::vector<std::string>& launch_deep_links() { return launch_links; }

void set_launch_deep_links(std::vector<std::string> links) { launch_links = std::move(links); }

void listen_for_deep_links(DeepLinkListener new_listener) {
  std::lock_guard lock(hooks_mutex);
  listener = std::move(new_listener);
}

void raise_deep_link_event(const std::vector<std::string>& links) {
  if (links.empty()) return;
  DeepLinkListener current;
  {
    std::lock_guard lock(hooks_mutex);
    current = listener;
  }
  if (!current) return;
  boost::json::array payload;
  for (const std::string& link : links) payload.emplace_back(link);
  current(boost::json::serialize(payload));
}

void set_deep_link_resolver(DeepLinkResolver new_resolver) {
  std::lock_guard lock(hooks_mutex);
  resolver = std::move(new_resolver);
}

std::optional<url::Url> resolve_deep_link(Shell& shell, const url::Url& link) {
  DeepLinkResolver current;
  {
    std::lock_guard lock(hooks_mutex);
    current = resolver;
  }
  if (!current) return std::nullopt;
  return current(shell, link);
}

}  // namespace tovek::shell
