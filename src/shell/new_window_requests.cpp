/*
 * Turns requests for a second window into side effects of the new-window policy. They arrive in
 * two ways, as policy decisions and through the create signal, and both go through send_elsewhere.
 * Link clicks that ask for a new window but are reported as plain navigations are picked out by
 * is_new_window_click.
 */
#include "shell/new_window_requests.h"

#include "policy/navigation.h"
#include "shell/navigation_effects.h"

namespace tovek::shell {
namespace {

// When navigation_target gives no URL nothing is started, yet the callers still refuse the window.
void send_elsewhere(Shell& shell, WebKitNavigationAction* action) {
  if (auto target = navigation_target(action)) {
    run_navigation_effect(shell,
                          policy::decide_new_window(policy::NavigationContext::for_app(shell.app_url()), *target));
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      !is_new_window_click(webkit_navigation_action_get_navigation_type(action),
                           webkit_navigation_action_is_user_gesture(action),
                           webkit_navigation_action_get_mouse_button(action),
                           webkit_navigation_action_get_modifiers(action))) {
    // Leaves an ordinary navigation to the next decide-policy handler.
    return FALSE;
  }
  send_elsewhere(*static_cast<Shell*>(data), action);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and friends: decided like a new-window request, and never given a web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  send_elsewhere(*static_cast<Shell*>(data), action);
  return nullptr;
}

}  // namespace

// Needs a user's own click on a link: button 2 is enough by itself, button 1 counts only with Ctrl
// or Shift, and a click without a gesture gives false even with Ctrl set.
bool is_new_window_click(WebKitNavigationType type, bool user_gesture, unsigned mouse_button, std::uint32_t modifiers) {
  if (type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || !user_gesture) return false;
  return mouse_button == 2 || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

void decide_new_windows(WebKitWebView* view, Shell& shell) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Every window.open reaches the decision below, which never opens a window of its own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
}

}  // namespace tovek::shell
