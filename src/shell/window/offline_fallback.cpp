#include "shell/window/offline_fallback.h"

#include <gio/gio.h>

#include "shell/window/certificate_refusal.h"
#include "shell/window/local_pages.h"
#include "shell/window/offline_return.h"

namespace tovek::shell {
namespace {

constexpr std::string_view kOfflinePath = "/offline.html";

bool is_network_failure(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  }
  return false;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (failing_uri == nullptr || !is_app_unreachable(shell.app_origin(), failing_uri, error)) return FALSE;
  const std::optional<std::string> page = offline_document();
  if (!page) return FALSE;
  // Shown as the failed address: a reload (the page's retry, and its "online" event) asks for it again.
  webkit_web_view_load_alternate_html(view, page->c_str(), failing_uri, failing_uri);
  // The page's own retry waits for the user or the browser's "online"; the shell also goes back by itself
  // once the application answers.
  watch_for_return(view, failing_uri);
  return TRUE;
}

}  // namespace

bool is_app_unreachable(const url::Origin& app_origin, std::string_view failing_uri, const GError* error) {
  return is_network_failure(error) && is_app_origin(app_origin, failing_uri);
}

std::optional<std::string> offline_document() { return local_page_document(kOfflinePath); }

void show_offline_page_when_unreachable(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
}

}  // namespace tovek::shell
