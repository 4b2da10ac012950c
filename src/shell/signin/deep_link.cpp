#include "shell/signin/deep_link.h"

#include <utility>

#include "build_config/build_config.h"
#include "core/json.h"
#include "policy/app_paths.h"

namespace tovek::shell {
namespace {

constexpr std::size_t kMaxErrorLength = 40;
constexpr std::string_view kErrorFallback = "oauth_failed";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first value of `key`, where an empty first value counts as no value at all.
std::optional<std::string> first_value(const url::FormPairs& pairs, std::string_view key) {
  std::optional<std::string> value = url::form_urlencoded_get(pairs, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

url::Url page_with_query(const url::Url& app_url, std::string_view path, const url::FormPairs& query) {
  url::Url page = policy::join_app_path(app_url, path);
  page.set_query(url::form_urlencoded_serialize(query));
  page.set_fragment(std::nullopt);
  return page;
}

url::Url resolve_sign_in_callback(const url::Url& link, const url::Url& app_url, const SignInPorts& ports) {
  const url::FormPairs pairs = link.query() ? url::form_urlencoded_parse(*link.query()) : url::FormPairs{};
  const std::optional<std::string> code = first_value(pairs, "code");
  const std::optional<std::string> error = first_value(pairs, "error");
  const std::optional<std::string> to = first_value(pairs, "to");

  // Taken out whatever the outcome: a verifier is good for one callback only.
  std::optional<PendingSignIn> pending = ports.take_pending ? ports.take_pending() : std::nullopt;
  const bool fresh = pending && now_of(ports) - pending->created <= kSignInValidity;

  if (code && fresh) {
    return page_with_query(app_url, kCallbackPage,
                           {{"code", *code}, {"verifier", std::string(pending->verifier.text())}});
  }
  if (error) return page_with_query(app_url, kCallbackPage, {{"error", sanitize_sign_in_error(*error)}});
  if (to) return policy::join_app_path(app_url, *to);
  return policy::join_app_path(app_url, kFallbackPage);
}

}  // namespace

std::string sanitize_sign_in_error(std::string_view error) {
  std::string kept;
  for (char c : error) {
    if (kept.size() == kMaxErrorLength) break;
    if (is_ascii_letter(c) || c == '_') kept.push_back(c);
  }
  return kept.empty() ? std::string(kErrorFallback) : kept;
}

bool is_known_deep_link(const url::Url& link) {
  if (link.scheme() != build_config::kDeepLinkScheme) return false;
  const std::string host = link.hostname();
  return (host == "auth" && link.pathname() == "/app-callback") || host == "open";
}

std::optional<url::Url> resolve_callback_link(const url::Url& link, const url::Url& app_url, const SignInPorts& ports) {
  if (!is_known_deep_link(link)) return std::nullopt;
  if (link.hostname() == "auth") return resolve_sign_in_callback(link, app_url, ports);
  // The open link.
  const url::FormPairs pairs = link.query() ? url::form_urlencoded_parse(*link.query()) : url::FormPairs{};
  const std::optional<std::string> to = url::form_urlencoded_get(pairs, "to");
  if (!to) return std::nullopt;
  return policy::resolve_in_app_target(app_url, std::string_view(*to));
}

std::optional<std::vector<url::Url>> decode_deep_link_payload(std::string_view payload_json) {
  const auto parsed = core::json::parse_strict(payload_json);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<url::Url> links;
  for (const core::json::value& item : parsed->as_array()) {
    if (!item.is_string()) return std::nullopt;
    const boost::json::string& text = item.as_string();
    std::optional<url::Url> link = url::parse(std::string_view(text.data(), text.size()));
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

void handle_deep_link_event(std::string_view payload_json, const url::Url& app_url, const SignInPorts& ports,
                            const ShowWindow& show_window) {
  const std::optional<std::vector<url::Url>> links = decode_deep_link_payload(payload_json);
  if (!links) return;
  for (const url::Url& link : *links) {
    std::optional<url::Url> target = resolve_callback_link(link, app_url, ports);
    if (show_window) show_window(std::move(target));
  }
}

}  // namespace tovek::shell
