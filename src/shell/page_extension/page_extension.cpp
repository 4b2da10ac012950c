// Loaded by every web process of the main window. The web engine asks the shell about each frame's
// navigation before saying which frame it is; this extension sees each navigation's request just before
// it leaves, and holds the ones whose main-frame decision would start something (the system opener, the
// browser sign-in, a navigation of the window): such a request goes to the held address instead
// (policy/frame_navigation.h), which the shell answers locally, so nothing reaches the network. When the
// held answer arrives, the engine says whether it is the main frame's document, and only then does the
// shell act.
//
// Redirects are left alone: the shell decides them from the fetch metadata they carry.
//
// The engine does not say either which frame calls window.open. In the main frame's document the
// extension puts a function of its own in place of window.open that tells the shell the URL asked for,
// then calls the engine's own; other frames keep the engine's, so the shell hears nothing from them and
// refuses their new windows. Form submissions name their frames: the main frame's own ones are told too,
// so that a form another frame aims at the top is not taken for the window's. So are the navigations the
// main frame's document starts itself (its navigation object's `navigate` event, which a frame of another
// origin that moves the top does not fire), so that the shell need not hold them.
//
// A held navigation that turns out to leave the main frame's document is stopped before it starts a load
// there: starting one would stop the document's own loads (a pending fetch), although the held navigation
// is never shown. The shell tells each held navigation just before letting it through; the document's
// beforeunload, which the engine fires only when the main frame is really about to be left, then asks for
// a confirmation that the shell answers "stay".
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "policy/frame_navigation.h"
#include "policy/navigation.h"
#include "shell/page_extension/page_extension_protocol.h"
#include "url/url.h"

namespace {

using tovek::policy::NavigationContext;

std::optional<NavigationContext> navigation_context;

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Whether the request loads a document into a frame. The engine marks navigations with fetch metadata
// where it sends it, and with Upgrade-Insecure-Requests everywhere; other schemes have no subresources
// worth keeping, so a held one only fails.
bool is_navigation(WebKitURIRequest* request, const tovek::url::Url& target) {
  if (target.scheme() != "http" && target.scheme() != "https") return true;
  if (auto mode = header(request, "Sec-Fetch-Mode")) return *mode == "navigate";
  return header(request, "Upgrade-Insecure-Requests") == std::optional<std::string_view>("1");
}

// Sends the shell the message `name` (page_extension_protocol.h), with `parameter` when it has one.
void tell_view(WebKitWebPage* page, std::string_view name, GVariant* parameter = nullptr) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(std::string(name).c_str(), parameter), nullptr,
                                       nullptr, nullptr);
}

void tell_subframe_seen(WebKitWebPage* page) { tell_view(page, tovek::shell::kSubframeSeen); }

// The held navigations the shell let through, oldest first, until each leaves the main frame's document
// or sends its request from the frame it loads into.
using HeldNavigations = std::deque<std::string>;

HeldNavigations& held_of(WebKitWebPage* page) {
  static constexpr const char* kKey = "tovek-held-navigations";
  auto* held = static_cast<HeldNavigations*>(g_object_get_data(G_OBJECT(page), kKey));
  if (held == nullptr) {
    held = new HeldNavigations;
    g_object_set_data_full(G_OBJECT(page), kKey, held,
                           [](gpointer data) { delete static_cast<HeldNavigations*>(data); });
  }
  return *held;
}

gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), std::string(tovek::shell::kNavigationHeld).c_str()) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  const std::string target = g_variant_get_string(parameters, nullptr);
  // An empty URL: the shell has let other navigations through since, so nothing told before is pending.
  if (target.empty()) {
    held_of(page).clear();
  } else {
    held_of(page).push_back(target);
  }
  return TRUE;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                         gpointer) {
  const gchar* uri = webkit_uri_request_get_uri(request);
  auto target = tovek::url::parse(uri != nullptr ? uri : "");
  // A frame's document on its way: named by the fetch metadata where the engine sends it; elsewhere (plain
  // http) a web document that is not the one the page is loading into its main frame. Told once more
  // than needed only holds a navigation that need not have been held.
  const bool web = target && (target->scheme() == "http" || target->scheme() == "https");
  if (tovek::policy::frame_of_destination(header(request, "Sec-Fetch-Dest")) == tovek::policy::Frame::sub ||
      (web && redirected_response == nullptr && is_navigation(request, *target) &&
       g_strcmp0(webkit_web_page_get_uri(page), uri) != 0)) {
    tell_subframe_seen(page);
  }
  if (redirected_response != nullptr || !navigation_context) return FALSE;
  if (!target || !is_navigation(request, *target)) return FALSE;
  if (!tovek::policy::needs_main_frame(tovek::policy::decide_navigation(*navigation_context, *target))) return FALSE;
  HeldNavigations& held = held_of(page);
  if (auto told = std::find(held.begin(), held.end(), target->href()); told != held.end()) held.erase(told);
  webkit_uri_request_set_uri(request, tovek::policy::held_navigation_uri(*target).c_str());
  return FALSE;
}

struct MainFrameOpen {
  WebKitWebPage* page;
  JSCValue* engine_open;
};

JSCValue* on_main_frame_open(GPtrArray* args, gpointer data) {
  const auto* open = static_cast<const MainFrameOpen*>(data);
  std::string asked;
  if (args->len > 0) {
    auto* first = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    if (!jsc_value_is_undefined(first)) {
      gchar* text = jsc_value_to_string(first);
      if (text != nullptr) asked = text;
      g_free(text);
    }
  }
  std::string resolved;
  if (!asked.empty()) {
    const gchar* document = webkit_web_page_get_uri(open->page);
    if (auto url = tovek::url::parse(asked, document != nullptr ? document : "")) resolved = url->href();
  }
  tell_view(open->page, tovek::shell::kMainFrameOpens, g_variant_new_string(resolved.c_str()));
  return jsc_value_function_callv(open->engine_open, args->len, reinterpret_cast<JSCValue**>(args->pdata));
}

// `href` is a link's URL; the empty text stands for a form submitted into the main frame.
void tell_link_clicked(const char* href, gpointer page) {
  if (href == nullptr) return;
  if (*href != '\0') {
    tell_view(static_cast<WebKitWebPage*>(page), tovek::shell::kMainFrameClicksLink, g_variant_new_string(href));
  } else {
    tell_view(static_cast<WebKitWebPage*>(page), tovek::shell::kMainFrameSubmits);
  }
}

// click() on a link, and a form submitted into the main frame (by submit(), which fires no event, or with
// a submit event), tell the shell first. The engine's functions are kept bound as they were, so that
// nothing the page changes later (Function.prototype.call among them) reaches between the two.
constexpr const char* kLinkClickWrapper = R"((function (tell) {
  const bind = (f) => Function.prototype.call.bind(f);
  const proto = HTMLElement.prototype, formProto = HTMLFormElement.prototype;
  const engineClick = bind(proto.click), engineSubmit = bind(formProto.submit);
  const Anchor = HTMLAnchorElement, Area = HTMLAreaElement, Form = HTMLFormElement;
  const hasAttribute = bind(Element.prototype.hasAttribute);
  const getAttribute = bind(Element.prototype.getAttribute);
  const intoThisFrame = (form, submitter) => {
    const named = (submitter && hasAttribute(submitter, 'formtarget')) ? getAttribute(submitter, 'formtarget')
                                                                       : getAttribute(form, 'target');
    const target = String(named || '').toLowerCase();
    return target === '' || target === '_self' || target === '_top' || target === '_parent';
  };
  Object.defineProperty(proto, 'click', {
    value: function click() {
      if ((this instanceof Anchor || this instanceof Area) && hasAttribute(this, 'href')) tell(String(this.href));
      return engineClick(this);
    },
    writable: true, configurable: true, enumerable: true
  });
  Object.defineProperty(formProto, 'submit', {
    value: function submit() {
      if (this instanceof Form && intoThisFrame(this, null)) tell('');
      return engineSubmit(this);
    },
    writable: true, configurable: true, enumerable: true
  });
  addEventListener('submit', (event) => {
    if (event.target instanceof Form && intoThisFrame(event.target, event.submitter)) tell('');
  }, true);
}))";

// Evaluates `source`, a function of one argument, and calls it with `tell`. Answers whether the call
// returned true.
bool install(JSCContext* context, const char* source, JSCValue* tell) {
  JSCValue* installer = jsc_context_evaluate(context, source, -1);
  bool answer = false;
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* done = jsc_value_function_call(installer, JSC_TYPE_VALUE, tell, G_TYPE_NONE);
    if (done != nullptr) {
      answer = jsc_value_is_boolean(done) && jsc_value_to_boolean(done);
      g_object_unref(done);
    }
  }
  g_object_unref(tell);
  if (installer != nullptr) g_object_unref(installer);
  jsc_context_clear_exception(context);
  return answer;
}

// The same with a function `tell(text)` that calls `told(text, page)`.
bool install(JSCContext* context, const char* source, void (*told)(const char*, gpointer), WebKitWebPage* page) {
  return install(
      context, source,
      jsc_value_new_function(context, "tell", G_CALLBACK(told), page, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING));
}

void tell_navigates(const char* href, gpointer page) {
  if (href == nullptr) return;
  tell_view(static_cast<WebKitWebPage*>(page), tovek::shell::kMainFrameNavigates, g_variant_new_string(href));
}

// Listens, before any page script can, to the document's own navigations. The engine's accessors are
// kept, so that nothing the page redefines later changes what is told. Answers whether it listens.
constexpr const char* kNavigateListener = R"((function (tell) {
  const navigationObject = globalThis.navigation;
  if (typeof navigationObject !== 'object' || navigationObject === null || typeof NavigateEvent !== 'function' ||
      typeof NavigationDestination !== 'function') {
    return false;
  }
  const getter = (proto, name) => Function.prototype.call.bind(Object.getOwnPropertyDescriptor(proto, name).get);
  const destinationOf = getter(NavigateEvent.prototype, 'destination');
  const urlOf = getter(NavigationDestination.prototype, 'url');
  // Only the engine's own events: one a page dispatches itself says nothing about who navigates.
  EventTarget.prototype.addEventListener.call(navigationObject, 'navigate', (event) => {
    if (event.isTrusted !== true) return;
    tell(String(urlOf(destinationOf(event))));
  }, true);
  return true;
}))";

// Called from the main frame's beforeunload: whether the document is being left for a held navigation, the
// oldest the shell told (the engine answers the shell's decisions in the order they were given).
gboolean leaves_for_held(gpointer page_data) {
  auto* page = static_cast<WebKitWebPage*>(page_data);
  HeldNavigations& held = held_of(page);
  if (held.empty()) return FALSE;
  tell_view(page, tovek::shell::kHeldNavigationLeavesMainFrame, g_variant_new_string(held.front().c_str()));
  held.pop_front();
  return TRUE;
}

// Listens, first and before any page script, to the document's beforeunload, and asks for the confirmation
// the shell declines when the document is left for a held navigation. The engine's own functions are kept,
// so that nothing the page changes later reaches between.
constexpr const char* kHeldLeaveListener = R"((function (leavesForHeld) {
  const prevent = Function.prototype.call.bind(Event.prototype.preventDefault);
  const setReturnValue =
      Function.prototype.call.bind(Object.getOwnPropertyDescriptor(BeforeUnloadEvent.prototype, 'returnValue').set);
  EventTarget.prototype.addEventListener.call(globalThis, 'beforeunload', (event) => {
    if (event.isTrusted !== true || !leavesForHeld()) return;
    prevent(event);
    setReturnValue(event, 'held');
  }, true);
  return true;
}))";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) {
    tell_subframe_seen(page);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* engine_open = jsc_value_object_get_property(global, "open");
  if (jsc_value_is_function(engine_open)) {
    auto* data = new MainFrameOpen{page, engine_open};
    JSCValue* own = jsc_value_new_function_variadic(
        context, "open", G_CALLBACK(on_main_frame_open), data,
        [](gpointer d) {
          auto* open = static_cast<MainFrameOpen*>(d);
          g_object_unref(open->engine_open);
          delete open;
        },
        JSC_TYPE_VALUE);
    jsc_value_object_set_property(global, "open", own);
    g_object_unref(own);
  } else {
    g_object_unref(engine_open);
  }
  g_object_unref(global);
  install(context, kLinkClickWrapper, tell_link_clicked, page);
  if (install(context, kNavigateListener, tell_navigates, page)) {
    tell_view(page, tovek::shell::kMainFrameNavigationsTold);
  }
  install(
      context, kHeldLeaveListener,
      jsc_value_new_function(context, "leavesForHeld", G_CALLBACK(leaves_for_held), page, nullptr, G_TYPE_BOOLEAN, 0));
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
  // Tells the shell that navigations of this page are held.
  tell_view(page, tovek::shell::kPageExtensionReady);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  // The shell passes the application URL; without one nothing is held, and the shell, which hears no
  // ready message, refuses what it would have held.
  if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  auto app_url = tovek::url::parse(g_variant_get_string(const_cast<GVariant*>(data), nullptr));
  if (!app_url) return;
  navigation_context = NavigationContext::for_app(*app_url);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
