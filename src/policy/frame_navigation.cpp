#include "policy/frame_navigation.h"

namespace tovek::policy {

bool needs_main_frame(const Decision& decision) { return decision.effect != SideEffect::none; }

Frame frame_of_destination(std::optional<std::string_view> destination) {
  if (!destination) return Frame::unknown;
  if (*destination == "document") return Frame::main;
  if (*destination == "iframe" || *destination == "frame" || *destination == "object" || *destination == "embed") {
    return Frame::sub;
  }
  return Frame::unknown;
}

Decision decide_frame_navigation(const NavigationContext& context, const url::Url& target, Frame frame) {
  Decision decision = decide_navigation(context, target);
  if (frame == Frame::main || !needs_main_frame(decision)) return decision;
  return Decision{Verdict::cancel, SideEffect::none, std::nullopt};
}

std::string held_navigation_uri(const url::Url& target) {
  return std::string(kHeldScheme) + "://localhost/?" + url::form_urlencoded_serialize({{"target", target.href()}});
}

std::optional<url::Url> held_navigation_target(std::string_view uri) {
  auto held = url::parse(uri);
  if (!held || held->scheme() != kHeldScheme || held->hostname() != "localhost" || !held->query()) {
    return std::nullopt;
  }
  auto text = url::form_urlencoded_get(url::form_urlencoded_parse(*held->query()), "target");
  if (!text) return std::nullopt;
  return url::parse(*text);
}

}  // namespace tovek::policy
