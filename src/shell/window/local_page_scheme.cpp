/*
 * Answers one request of the local page scheme: the address is parsed and checked against the
 * policy, the page is unpacked with a new style nonce, and body and headers go back to WebKit. A
 * refused address, an unknown path and an unreadable asset all end in the same "not_found".
 */
#include "shell/window/local_page_scheme.h"

#include <optional>
#include <string>

#include "policy/navigation.h"
#include "shell/window/local_pages.h"
#include "url/url.h"

namespace tovek::shell {

void answer_local_page_request(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  auto parsed = url::parse(uri != nullptr ? uri : "");
  std::optional<ServedPage> page;
  if (parsed && policy::is_local_page_url(*parsed)) {
    page = serve_local_page(parsed->pathname(), new_style_nonce());
  }
  if (!page) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not_found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const gsize length = page->body.size();
  // g_bytes_new copies the body, so the stream stays readable after `page` is gone, when WebKit
  // reads it later.
  g_autoptr(GBytes) bytes = g_bytes_new(page->body.data(), length);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy.c_str());
  // Body and policy carry a nonce made for this load; a cached copy would use it again.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace tovek::shell
