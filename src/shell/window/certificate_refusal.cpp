#include "shell/window/certificate_refusal.h"

#include <initializer_list>
#include <utility>

#include "core/diagnostics.h"
#include "shell/bridge/notification_request.h"
#include "shell/window/local_pages.h"

namespace tovek::shell {
namespace {

constexpr std::string_view kPagePath = "/certificate-refused.html";

void show_refusal(WebKitWebView* view, const Shell& shell, const gchar* failing_uri, const std::string& reason) {
  core::diag("the application's certificate was refused: {}", {reason});
  const std::optional<std::string> page = certificate_refused_document(shell.app_origin_text(), reason, failing_uri);
  if (!page) return;
  // Under the refused address, as the offline page is: a reload asks for it again, and nothing else does.
  webkit_web_view_load_alternate_html(view, page->c_str(), failing_uri, failing_uri);
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags errors,
                       gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (failing_uri == nullptr || !is_app_origin(shell.app_origin(), failing_uri)) return FALSE;
  show_refusal(view, shell, failing_uri, certificate_refusal_reason(errors));
  return TRUE;
}

// TLS failures that are not about the certificate (a handshake that fails, a server that speaks no TLS)
// come as an ordinary failed load.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (failing_uri == nullptr || !is_app_origin(shell.app_origin(), failing_uri)) return FALSE;
  const std::optional<std::string> reason = tls_failure_reason(error);
  if (!reason) return FALSE;
  show_refusal(view, shell, failing_uri, *reason);
  return TRUE;
}

}  // namespace

std::string certificate_refusal_reason(GTlsCertificateFlags errors) {
  static constexpr std::pair<GTlsCertificateFlags, std::string_view> kFaults[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown certificate authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "invalid certificate"},
  };
  std::string reason;
  for (const auto& [flag, text] : kFaults) {
    if ((errors & flag) == 0) continue;
    if (!reason.empty()) reason += ", ";
    reason += text;
  }
  return reason.empty() ? std::string("invalid certificate") : reason;
}

std::optional<std::string> tls_failure_reason(const GError* error) {
  if (error == nullptr || error->domain != G_TLS_ERROR) return std::nullopt;
  switch (error->code) {
    case G_TLS_ERROR_UNAVAILABLE: return "this system has no TLS support";
    case G_TLS_ERROR_BAD_CERTIFICATE: return "invalid certificate";
    case G_TLS_ERROR_NOT_TLS: return "the server does not speak TLS";
    case G_TLS_ERROR_HANDSHAKE: return "the TLS handshake failed";
    case G_TLS_ERROR_CERTIFICATE_REQUIRED: return "the server asks for a client certificate";
    case G_TLS_ERROR_EOF: return "the connection ended during the TLS handshake";
    case G_TLS_ERROR_INAPPROPRIATE_FALLBACK: return "a TLS downgrade was refused";
    default: return "the TLS connection failed";
  }
}

bool is_app_origin(const url::Origin& app_origin, std::string_view failing_uri) {
  const auto target = url::parse(failing_uri);
  return target && target->origin().same_origin(app_origin);
}

std::optional<std::string> certificate_refused_document(std::string_view origin_text, std::string_view reason,
                                                        std::string_view retry_uri) {
  // The texts come from the network and the URL: escaped, they stay text.
  const std::string origin = bridge::escape_markup(origin_text);
  const std::string escaped_reason = bridge::escape_markup(reason);
  const std::string retry = bridge::escape_markup(retry_uri);
  const PageText texts[] = {
      {"__TOVEK_ORIGIN__", origin}, {"__TOVEK_REASON__", escaped_reason}, {"__TOVEK_RETRY__", retry}};
  return local_page_document(kPagePath, texts);
}

void show_certificate_page_when_refused(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
}

}  // namespace tovek::shell
