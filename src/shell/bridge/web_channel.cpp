#include "shell/bridge/web_channel.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <utility>

namespace tovek::shell::bridge {
namespace {

struct Channel {
  std::shared_ptr<const Dispatcher> dispatcher;
  WebKitWebView* main_view = nullptr;  // cleared by GLib when the view goes away
};

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// At most kMaxCallBody + 1 bytes, so that an oversized body fails the JSON check instead of being cut
// into something that parses.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body(kMaxCallBody + 1, '\0');
  gsize got = 0;
  if (!g_input_stream_read_all(stream, body.data(), body.size(), &got, nullptr, nullptr)) got = 0;
  g_object_unref(stream);
  body.resize(got);
  return body;
}

struct Finish {
  WebKitURISchemeRequest* request;
  IpcResponse response;
};

gboolean finish_on_ui_thread(gpointer data) {
  auto* finish = static_cast<Finish*>(data);
  const auto& r = finish->response;
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (r.allow_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", r.allow_origin->c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(finish->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  return G_SOURCE_REMOVE;
}

void free_finish(gpointer data) {
  auto* finish = static_cast<Finish*>(data);
  g_object_unref(finish->request);
  delete finish;
}

void on_channel_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* channel = static_cast<const Channel*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string method_text = method ? method : "";
  const auto origin = header(headers, "Origin");
  const auto invoke = header(headers, std::string(kInvokeHeader).c_str());
  const auto content_type = header(headers, "Content-Type");
  const bool from_main = channel->main_view && webkit_uri_scheme_request_get_web_view(request) == channel->main_view;
  const auto command = command_from_uri(webkit_uri_scheme_request_get_uri(request)).value_or("");
  const std::string body = read_body(request);

  IpcCall call{CallerFacts{from_main ? "main" : "", method_text, origin, invoke, content_type}, command, body};
  g_object_ref(request);
  // Replies may come from any thread; the request is finished on the UI thread in every case.
  channel->dispatcher->dispatch(call, [request](IpcResponse response) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, finish_on_ui_thread,
                               new Finish{request, std::move(response)}, free_finish);
  });
}

}  // namespace

void serve_channel(WebKitWebContext* context, WebKitWebView* main_view, std::shared_ptr<const Dispatcher> dispatcher) {
  // Kept for the life of the process: WebKit calls back into it for as long as the context exists.
  auto* channel = new Channel{std::move(dispatcher), main_view};
  if (main_view) g_object_add_weak_pointer(G_OBJECT(main_view), reinterpret_cast<gpointer*>(&channel->main_view));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kIpcScheme);
  // A page may fetch from the scheme only through the CORS checks, and an https page may reach it
  // without a mixed-content block.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_channel_request, channel, nullptr);
}

}  // namespace tovek::shell::bridge
