/*
 * Puts the web view's navigation actions before the policy: the target is parsed and judged
 * against the application URL, its side effect is run, and the decision is then used or ignored.
 */
#include "shell/main_frame_navigation.h"

#include "policy/navigation.h"
#include "shell/navigation_effects.h"

namespace tovek::shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto& shell = *static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto target = navigation_target(action);
  // A URL the parser refuses cannot be classified; the web view's own handling applies.
  if (!target) return FALSE;
  const policy::Decision verdict =
      policy::decide_navigation(policy::NavigationContext::for_app(shell.app_url()), *target);
  run_navigation_effect(shell, verdict);
  if (verdict.verdict == policy::Verdict::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE ends the signal's emission, so handlers connected to decide-policy after this one do not
  // see a navigation judged here; one that must look first has to be connected earlier.
  return TRUE;
}

}  // namespace

void decide_navigations(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
}

}  // namespace tovek::shell
