// When the application's TLS is refused (its certificate, or the TLS connection itself): a built-in page
// that says so, with the origin and the reason, in place of the web view's bare error line, and one
// diagnostic line. Other origins keep the web view's own handling.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/base/shell.h"
#include "url/url.h"

namespace tovek::shell {

// The certificate's faults in words, ", "-separated ("unknown certificate authority, expired").
std::string certificate_refusal_reason(GTlsCertificateFlags errors);

// A failed load's TLS error in words; nullopt when `error` is no TLS error.
std::optional<std::string> tls_failure_reason(const GError* error);

// Whether `failing_uri` is of the application origin.
bool is_app_origin(const url::Origin& app_origin, std::string_view failing_uri);

// The built-in page for a refusal of `origin_text` for `reason`, its "Try again" leading to `retry_uri`,
// with its content security policy inside it; nullopt when the asset cannot be read.
std::optional<std::string> certificate_refused_document(std::string_view origin_text, std::string_view reason,
                                                        std::string_view retry_uri);

// Shows that page, and writes "tovek: the application's certificate was refused: <reason>", whenever a
// load of `shell`'s application origin fails for its TLS. UI thread; `shell` outlives the view.
void show_certificate_page_when_refused(WebKitWebView* view, Shell& shell);

}  // namespace tovek::shell
