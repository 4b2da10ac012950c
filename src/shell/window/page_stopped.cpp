#include "shell/window/page_stopped.h"

#include "core/diagnostics.h"
#include "policy/app_paths.h"
#include "shell/window/local_pages.h"

namespace tovek::shell {
namespace {

constexpr std::string_view kStoppedPath = "/stopped.html";

struct PageStops {
  Shell* shell = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last;
};

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the program";
  }
  return "unknown";
}

// The page to go back to: the one the window showed when it is the application's, else the application's
// start page.
std::string page_to_reload(WebKitWebView* view, const Shell& shell) {
  const gchar* shown = webkit_web_view_get_uri(view);
  auto page = url::parse(shown != nullptr ? shown : "");
  if (page && page->origin().same_origin(shell.app_origin())) return page->href();
  return policy::join_app_path(shell.app_url(), "/app").href();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // The program ends its own web process only when it closes the view.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& stops = *static_cast<PageStops*>(data);
  const auto now = std::chrono::steady_clock::now();
  const bool again = stops.last && now - *stops.last < kPageStopsApart;
  stops.last = now;
  const std::string page = page_to_reload(view, *stops.shell);
  if (!again) {
    core::diag("the page stopped ({}); reloading", {reason_text(reason)});
    webkit_web_view_load_uri(view, page.c_str());
    return;
  }
  core::diag("the page stopped again ({}); not reloading it", {reason_text(reason)});
  const std::optional<std::string> document = stopped_document();
  if (!document) return;
  // Shown under the stopped page's address, so that its button's reload asks for that page again.
  webkit_web_view_load_alternate_html(view, document->c_str(), page.c_str(), page.c_str());
}

}  // namespace

std::optional<std::string> stopped_document() { return local_page_document(kStoppedPath); }

void reload_when_the_page_stops(WebKitWebView* view, Shell& shell) {
  auto* stops = new PageStops{&shell, std::nullopt};
  g_object_set_data_full(G_OBJECT(view), "tovek-page-stops", stops,
                         [](gpointer data) { delete static_cast<PageStops*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), stops);
}

}  // namespace tovek::shell
