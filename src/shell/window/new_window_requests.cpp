#include "shell/window/new_window_requests.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "policy/navigation.h"
#include "shell/base/outside_open_budget.h"
#include "shell/page_extension/page_extension_protocol.h"
#include "shell/window/frame_window_refusals.h"
#include "shell/window/main_frame_navigation.h"
#include "shell/window/navigation_effects.h"

namespace tovek::shell {
namespace {

// The page extension's word on window.open calls of the main frame's document, oldest first. Each is
// sent just before the new-window request it belongs to; a few more are kept in case a call never
// became a request (a URL the engine refused).
constexpr std::size_t kMainFrameOpensKept = 8;

struct NewWindows {
  Shell* shell = nullptr;
  std::deque<std::string> main_frame_opens;
  // The link last activated in the top document (the shell's link-click script), until the next
  // request is asked about.
  std::optional<std::string> activated_link;
};

bool take_main_frame_open(NewWindows& state, const std::string& href) {
  for (auto it = state.main_frame_opens.begin(); it != state.main_frame_opens.end(); ++it) {
    if (*it == href) {
      state.main_frame_opens.erase(state.main_frame_opens.begin(), it + 1);
      return true;
    }
  }
  return false;
}

// A new-window request decided: the new-window rule for the main frame's document, nothing for any other
// frame, and nothing outside the program without the user's gesture.
void decide(NewWindows& state, WebKitNavigationAction* action, bool from_main_frame) {
  auto target = navigation_target(action);
  if (!target) return;
  const policy::Decision decision =
      policy::decide_new_window(policy::NavigationContext::for_app(state.shell->app_url()), *target);
  if (decision.effect == policy::SideEffect::none) return;
  if (!from_main_frame) {
    refuse_frame_window(target->origin().serialize());
    return;
  }
  // Outside the program only on a press of the user's not yet spent on another open.
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (decision.effect == policy::SideEffect::open_external && !(gesture && outside_open_budget().has_fresh_press())) {
    (void)admit_outside_open(false, true);  // refused, and counted in the budget's line
    return;
  }
  run_navigation_effect(*state.shell, decision, gesture, true);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  auto& state = *static_cast<NewWindows*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      !is_new_window_click(
          webkit_navigation_action_get_navigation_type(action), webkit_navigation_action_is_user_gesture(action),
          webkit_navigation_action_get_mouse_button(action), webkit_navigation_action_get_modifiers(action))) {
    return FALSE;
  }
  // Links with a target, and the user's Ctrl, Shift or middle clicks: the main frame's when the top
  // document activated a link to this address just before.
  const std::optional<std::string> link = std::exchange(state.activated_link, std::nullopt);
  auto target = navigation_target(action);
  decide(state, action, target && same_address(link, *target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and friends: the main frame's when the page extension said so just before; never given a
// web view.
// (Links with a target never get here: their new-window decision above is always "ignore".)
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& state = *static_cast<NewWindows*>(data);
  auto target = navigation_target(action);
  decide(state, action, target && take_main_frame_open(state, target->href()));
  return nullptr;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const gchar* name = webkit_user_message_get_name(message);
  if (name == nullptr || (name != kMainFrameOpens && name != kMainFrameClicksLink)) return FALSE;
  std::optional<std::string> text = message_text_of(message);
  if (!text) return TRUE;
  auto& state = *static_cast<NewWindows*>(data);
  if (name == kMainFrameClicksLink) {
    state.activated_link = std::move(text);
    // Heard by the navigation decisions too, whichever handler runs first.
    return FALSE;
  }
  auto parsed = url::parse(*text);
  if (!parsed) return TRUE;
  state.main_frame_opens.push_back(parsed->href());
  if (state.main_frame_opens.size() > kMainFrameOpensKept) state.main_frame_opens.pop_front();
  return TRUE;
}

void on_link_activated(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  if (auto link = clicked_link_of(result)) static_cast<NewWindows*>(data)->activated_link = std::move(link);
}

}  // namespace

bool is_new_window_click(WebKitNavigationType type, bool user_gesture, unsigned mouse_button, std::uint32_t modifiers) {
  if (type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || !user_gesture) return false;
  return mouse_button == 2 || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

void decide_new_windows(WebKitWebView* view, Shell& shell) {
  auto* state = new NewWindows;
  state->shell = &shell;
  g_object_set_data_full(G_OBJECT(view), "tovek-new-windows", state,
                         [](gpointer data) { delete static_cast<NewWindows*>(data); });
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Every window.open reaches the decision below, which never opens a window of its own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), state);
  // The link-click script's messages (registered with the navigation decisions) say the same for links.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, ("script-message-received::" + std::string(kLinkClicksHandler)).c_str(),
                   G_CALLBACK(on_link_activated), state);
}

}  // namespace tovek::shell
