#include "shell/window/main_frame_navigation.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/text.h"
#include "policy/frame_navigation.h"
#include "policy/navigation.h"
#include "shell/base/outside_open_budget.h"
#include "shell/page_extension/page_extension_protocol.h"
#include "shell/window/navigation_effects.h"
#include "shell_scripts_data.h"

namespace tovek::shell {
namespace {

std::function<void(const NavigationDecided&)> navigation_observer;

void decided(const url::Url& target, policy::Frame frame, const policy::Decision& decision, bool held) {
  if (navigation_observer) navigation_observer(NavigationDecided{target, frame, decision, held});
}

// What is kept of a held navigation until its frame is known.
struct Held {
  std::string target;
  WebKitNavigationType type;
  bool user_gesture;
};
constexpr std::size_t kHeldKept = 16;

struct Navigations {
  Shell* shell = nullptr;
  // The address of the document the main frame shows (its last commit): who a navigation leaves.
  std::string shown;
  std::deque<Held> held;
  // Set once a web process has said it holds navigations; until then nothing is let through to be held.
  bool extension_ready = false;
  // The link the top document last activated, until the next navigation is asked about.
  std::optional<std::string> clicked_link;
  // The page extension said the main frame's document submits a form into itself.
  bool main_frame_submitted = false;
  // The address the main frame's document last said it navigates to, until the next navigation is asked
  // about; and whether its web process tells these at all.
  std::optional<std::string> main_frame_navigates;
  bool navigations_told = false;
  // Whether a frame other than the main frame had a document since the main frame's last commit. Without
  // one, the main frame is the only frame that can navigate.
  bool subframe_seen = false;
  bool missing_extension_said = false;
  // Held navigations told to the page extension and not yet known to have left the main frame's document
  // or loaded into a frame; and the one whose leaving the document the extension asks to confirm.
  std::size_t told_held = 0;
  std::optional<std::string> leaving_main_for;
  // A leave confirmation that came before the extension's word on it (the engine may hand the shell its
  // question ahead of a message sent before it), kept open until the word comes, or for a second at most.
  WebKitScriptDialog* leave_confirmation = nullptr;
  guint leave_word_timeout = 0;
  // The number of the last of the user's presses on the window (outside_open_budget) that the top
  // document saw.
  std::uint64_t top_saw_press = 0;

  ~Navigations() {
    if (leave_word_timeout != 0) g_source_remove(leave_word_timeout);
    if (leave_confirmation != nullptr) webkit_script_dialog_unref(leave_confirmation);
  }
};

policy::NavigationContext context_of(const Shell& shell) { return policy::NavigationContext::for_app(shell.app_url()); }

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The sign-in carries the query of the application's own page only: a page of another origin shown in
// the window starts it bare.
void keep_sign_in_query_for_app_pages(const Navigations& state, policy::Decision& verdict) {
  if (verdict.effect != policy::SideEffect::start_sign_in || !verdict.target) return;
  auto document = url::parse(state.shown);
  if (document && document->origin().same_origin(state.shell->app_origin())) return;
  verdict.target->set_query(std::nullopt);
}

void tell_extension(WebKitWebView* view, std::string_view name, const std::string& text) {
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(std::string(name).c_str(), g_variant_new_string(text.c_str())), nullptr, nullptr,
      nullptr);
}

// Answers a navigation decided up front. A held navigation told to the extension is always answered before
// this one reaches its web process, so one still told there never went anywhere: forgotten, so that the
// document's next leaving is not taken for it.
void answer(Navigations& state, WebKitWebView* view, WebKitPolicyDecision* decision, const policy::Decision& verdict) {
  if (verdict.verdict == policy::Verdict::allow) {
    if (state.told_held > 0) {
      tell_extension(view, kNavigationHeld, "");
      state.told_held = 0;
    }
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

// Whether the top document saw the user's last press on the view: if not, the press went into a frame,
// and a navigation the engine says the user started is that frame's.
bool top_document_saw_last_press(const Navigations& state) {
  return state.top_saw_press == outside_open_budget().input_serial();
}

// Whether the navigation is the one a link activation in the top document started (the user's click or
// the page's own script's): the engine says so for no navigation, but the activation was seen in that
// document just before, on a link to this address, and the navigation is a link's. Whether the user
// started it is the navigation's own gesture flag.
bool follows_top_document_click(const std::optional<std::string>& clicked, WebKitNavigationAction* action,
                                const url::Url& target) {
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         same_address(clicked, target);
}

// Whether the shell itself loads `target` into the window (a deep link, a reload of its own): the view
// names the address it was asked to load before the engine asks about it, while a page's navigation
// changes the view's address only once it is allowed.
bool is_shell_load(const Navigations& state, WebKitWebView* view, const url::Url& target) {
  const gchar* loading = webkit_web_view_get_uri(view);
  return loading != nullptr && target.href() == loading && state.shown != loading;
}

// Whether the main frame's document would have told a navigation to `target` as its own: the engine tells
// only those to web addresses.
bool would_be_told(const Navigations& state, const url::Url& target) {
  return state.navigations_told && (target.scheme() == "http" || target.scheme() == "https");
}

gboolean decide_navigation_action(Navigations& state, WebKitWebView* view, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::optional<std::string> clicked = std::exchange(state.clicked_link, std::nullopt);
  const bool submitted = std::exchange(state.main_frame_submitted, false);
  const std::optional<std::string> navigates = std::exchange(state.main_frame_navigates, std::nullopt);
  auto target = navigation_target(action);
  // A URL the parser refuses cannot be classified; the web view's own handling applies.
  if (!target) return FALSE;
  const auto context = context_of(*state.shell);
  const policy::Decision main_frame = policy::decide_navigation(context, *target);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  policy::Frame frame = policy::frame_of_destination(header(request, "Sec-Fetch-Dest"));
  if (frame == policy::Frame::unknown && follows_top_document_click(clicked, action, *target))
    frame = policy::Frame::main;
  if (frame == policy::Frame::unknown && submitted &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
    frame = policy::Frame::main;
  }
  // The main frame's document's own change of location, and the shell's own loads.
  if (frame == policy::Frame::unknown && (same_address(navigates, *target) || is_shell_load(state, view, *target))) {
    frame = policy::Frame::main;
  }
  // A document without frames (the common case): nothing else can have asked, so nothing is held.
  if (frame == policy::Frame::unknown && state.extension_ready && !state.subframe_seen) frame = policy::Frame::main;
  if (!policy::needs_main_frame(main_frame)) {
    answer(state, view, decision, main_frame);
    decided(*target, frame, main_frame, false);
    return TRUE;
  }
  if (frame != policy::Frame::unknown) {
    policy::Decision verdict = policy::decide_frame_navigation(context, *target, frame);
    keep_sign_in_query_for_app_pages(state, verdict);
    run_navigation_effect(*state.shell, verdict, webkit_navigation_action_is_user_gesture(action));
    answer(state, view, decision, verdict);
    decided(*target, frame, verdict, false);
    return TRUE;
  }
  // Not known yet: the page extension holds the request and the response decision below names the
  // frame. A redirect it cannot hold, and without the extension nothing is held, so those are refused.
  if (state.extension_ready && !webkit_navigation_action_is_redirect(action)) {
    state.held.push_back(Held{target->href(), webkit_navigation_action_get_navigation_type(action),
                              static_cast<bool>(webkit_navigation_action_is_user_gesture(action))});
    if (state.held.size() > kHeldKept) state.held.pop_front();
    // Told first, so that the extension knows it before the engine goes on with it.
    tell_extension(view, kNavigationHeld, target->href());
    ++state.told_held;
    webkit_policy_decision_use(decision);
  } else {
    if (!state.extension_ready && !state.missing_extension_said) {
      state.missing_extension_said = true;
      core::diag("the page extension is not running; links that would leave the window are refused");
    }
    webkit_policy_decision_ignore(decision);
    decided(*target, frame, policy::decide_frame_navigation(context, *target, frame), false);
  }
  return TRUE;
}

// Whether a held navigation that turned out to be the main frame's was started by another frame. A link
// activated or a form submitted by the top document is decided before it would be held, and so is a change of
// its location to a web address where its navigations are told: a held one is another frame's aimed at the top
// (target=_top, top.location). So is a change of the top's location to another address (a mail link) that the
// user started with a press the top document did not see: it went into a frame, and only a frame's script hears
// it (without the user, the engine lets no frame of another origin move the top).
bool started_by_another_frame(const Navigations& state, const Held& kept, const url::Url& target) {
  switch (kept.type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return true;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      return would_be_told(state, target) || (kept.user_gesture && !top_document_saw_last_press(state));
    default: return false;
  }
}

// Decides the held navigation to `held` for good, now that it is known whether it is the main frame's.
void decide_held(Navigations& state, const url::Url& held, bool main_frame) {
  std::optional<Held> kept;
  for (auto it = state.held.begin(); it != state.held.end(); ++it) {
    if (it->target == held.href()) {
      kept = *it;
      state.held.erase(it);
      break;
    }
  }
  if (state.told_held > 0) --state.told_held;
  if (state.leaving_main_for == held.href()) state.leaving_main_for.reset();
  policy::Frame frame = main_frame ? policy::Frame::main : policy::Frame::sub;
  if (frame == policy::Frame::main && kept && started_by_another_frame(state, *kept, held)) frame = policy::Frame::sub;
  policy::Decision verdict = policy::decide_frame_navigation(context_of(*state.shell), held, frame);
  keep_sign_in_query_for_app_pages(state, verdict);
  run_navigation_effect(*state.shell, verdict, kept && kept->user_gesture);
  decided(held, frame, verdict, true);
}

gboolean decide_response(Navigations& state, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return FALSE;
  const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response);
  const auto context = context_of(*state.shell);
  if (auto held = policy::held_navigation_target(uri)) {
    // The held navigation's frame is known now; the held answer itself is never shown.
    webkit_policy_decision_ignore(decision);
    decide_held(state, *held, main_frame);
    return TRUE;
  }
  // A main-frame document the table would not have shown got past the hold: it is not shown either.
  if (main_frame) {
    if (auto target = url::parse(uri)) {
      const policy::Decision verdict = policy::decide_navigation(context, *target);
      if (policy::needs_main_frame(verdict)) {
        run_navigation_effect(*state.shell, verdict, false);
        webkit_policy_decision_ignore(decision);
        decided(*target, policy::Frame::main, verdict, false);
        return TRUE;
      }
    }
  }
  return FALSE;
}

constexpr guint kLeaveWordMillis = 1000;

// Declines a leave confirmation: the document stays and none of its loads are stopped. The held navigation
// the extension said it was asked for, if any, is the main frame's.
void stay(Navigations& state, WebKitScriptDialog* dialog) {
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (!state.leaving_main_for) return;
  if (auto held = url::parse(*std::exchange(state.leaving_main_for, std::nullopt))) decide_held(state, *held, true);
}

// The kept confirmation, answered "stay" and let go; with the held navigation it was asked for, decided as
// the main frame's.
void settle_leave_confirmation(Navigations& state) {
  if (state.leave_confirmation == nullptr) return;
  if (state.leave_word_timeout != 0) g_source_remove(std::exchange(state.leave_word_timeout, 0));
  WebKitScriptDialog* dialog = std::exchange(state.leave_confirmation, nullptr);
  stay(state, dialog);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// No word came: not a held navigation's after all (the page's own confirmation while one was told), and
// "stay" is the safe answer either way.
gboolean on_leave_word_late(gpointer data) {
  auto& state = *static_cast<Navigations*>(data);
  state.leave_word_timeout = 0;
  settle_leave_confirmation(state);
  return G_SOURCE_REMOVE;
}

// The confirmation the page extension asks for when the main frame's document is about to be left for a held
// navigation: declined, so that nothing of the document is stopped, and the navigation is the main frame's.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& state = *static_cast<Navigations*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  if (state.leaving_main_for) {
    stay(state, dialog);
    return TRUE;
  }
  // With no held navigation waiting for its frame, it is the page's own confirmation. (Not the count of those
  // told to the extension: one answered before the extension forgot the rest may be leaving now.)
  if (state.held.empty() || state.leave_confirmation != nullptr) return FALSE;
  state.leave_confirmation = webkit_script_dialog_ref(dialog);
  state.leave_word_timeout = g_timeout_add(kLeaveWordMillis, on_leave_word_late, &state);
  return TRUE;
}

void on_top_document_pressed(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& state = *static_cast<Navigations*>(data);
  state.top_saw_press = outside_open_budget().input_serial();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<Navigations*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return decide_navigation_action(state, view, decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(state, decision);
  return FALSE;
}

void on_link_clicked(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  if (auto link = clicked_link_of(result)) static_cast<Navigations*>(data)->clicked_link = std::move(link);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  auto& state = *static_cast<Navigations*>(data);
  state.shown = uri != nullptr ? uri : "";
  // The new document's frames, if any, are told from here on.
  state.subframe_seen = false;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const gchar* name = webkit_user_message_get_name(message);
  if (name == nullptr) return FALSE;
  auto& state = *static_cast<Navigations*>(data);
  if (name == kMainFrameClicksLink) {
    if (auto link = message_text_of(message)) state.clicked_link = std::move(link);
    // Heard by the new-window decisions too, whichever handler runs first.
    return FALSE;
  }
  if (name == kMainFrameNavigates) {
    if (auto target = message_text_of(message)) state.main_frame_navigates = std::move(target);
    return TRUE;
  }
  if (name == kMainFrameNavigationsTold) {
    state.navigations_told = true;
    return TRUE;
  }
  if (name == kHeldNavigationLeavesMainFrame) {
    // Only a navigation still held: one told long ago and never sent is not taken for a leaving now.
    auto target = message_text_of(message);
    if (target &&
        std::any_of(state.held.begin(), state.held.end(), [&](const Held& h) { return h.target == *target; })) {
      state.leaving_main_for = std::move(target);
    }
    // A confirmation that came ahead of this word is answered now.
    settle_leave_confirmation(state);
    return TRUE;
  }
  if (name == kSubframeSeen) {
    state.subframe_seen = true;
    return TRUE;
  }
  if (name == kMainFrameSubmits) {
    state.main_frame_submitted = true;
    return TRUE;
  }
  if (name != kPageExtensionReady) return FALSE;
  state.extension_ready = true;
  return TRUE;
}

// The held address is answered here, without a network: an empty document that the response decision
// above never lets be shown.
void answer_held_request(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new();
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The page extension lives at the same place relative to the program in the build tree and when
// installed; nullopt when it is not there.
std::optional<std::string> page_extension_folder() {
  g_autofree gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program == nullptr) return std::nullopt;
  g_autofree gchar* program_dir = g_path_get_dirname(program);
  g_autofree gchar* folder = g_build_filename(program_dir, std::string(build_config::kInstalledLibraryDir).c_str(),
                                              std::string(kPageExtensionFolder).c_str(), nullptr);
  g_autofree gchar* file = g_build_filename(folder, std::string(kPageExtensionFile).c_str(), nullptr);
  if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  return std::string(folder);
}

}  // namespace

std::optional<std::string> clicked_link_of(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  g_autofree gchar* link = jsc_value_to_string(value);
  if (link == nullptr) return std::nullopt;
  return std::string(link);
}

std::optional<std::string> message_text_of(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(parameters, nullptr));
}

bool same_address(const std::optional<std::string>& told, const url::Url& target) {
  if (!told) return false;
  auto parsed = url::parse(*told);
  return parsed && parsed->href() == target.href();
}

void set_navigation_observer(std::function<void(const NavigationDecided&)> observer) {
  navigation_observer = std::move(observer);
}

void decide_navigations(WebKitWebView* view, WebKitWebContext* context, Shell& shell) {
  auto* state = new Navigations;
  state->shell = &shell;
  g_object_set_data_full(G_OBJECT(view), "tovek-navigations", state,
                         [](gpointer data) { delete static_cast<Navigations*>(data); });

  if (auto folder = page_extension_folder()) {
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(shell.app_url().href().c_str()));
  } else {
    core::diag("the page extension was not found; links that would leave the window are refused");
  }
  const std::string held(policy::kHeldScheme);
  webkit_web_context_register_uri_scheme(context, held.c_str(), answer_held_request, nullptr, nullptr);
  // Secure, so that a held navigation from an https page is not stopped as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), held.c_str());

  // The page's navigation object, whose navigate event tells which navigations the main frame's document
  // starts itself.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (webkit_feature_get_identifier(feature) == kNavigationFeature) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string world(kLinkClicksWorld);
  const std::string handler(kLinkClicksHandler);
  webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(), world.c_str());
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_link_clicked), state);
  const std::string presses(kPressesHandler);
  webkit_user_content_manager_register_script_message_handler_in_world(content, presses.c_str(), world.c_str());
  g_signal_connect(content, ("script-message-received::" + presses).c_str(), G_CALLBACK(on_top_document_pressed),
                   state);
  std::string script(assets::link_clicks_js());
  core::replace_all(script, "\"__TOVEK_HANDLER__\"", "\"" + handler + "\"");
  core::replace_all(script, "\"__TOVEK_PRESS_HANDLER__\"", "\"" + presses + "\"");
  WebKitUserScript* user_script =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace tovek::shell
