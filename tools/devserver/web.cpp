#include "devserver/web.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/crypto.h>

#include "core/json.h"
#include "devserver_assets.h"

namespace tovek::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// First value of `key` in the query of `target`.
std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::string simple_page(std::string_view title, std::string_view body_html) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><link rel=\"stylesheet\" href=\"/page.css\"></head><body><main class=\"card\"><h1>" +
         html_escape(title) + "</h1>" + std::string(body_html) +
         "<p><a href=\"/app\">Back to the app</a></p></main></body></html>";
}

WebServer::Reply json_reply(const boost::json::value& v, unsigned status = 200) {
  return WebServer::Reply{status, "application/json", core::json::canonical_json(v), {}};
}

WebServer::Reply error_reply(unsigned status, std::string_view code) {
  return json_reply(boost::json::object{{"ok", false}, {"error", code}}, status);
}

std::string text_of(const boost::json::object& o, std::string_view key) {
  const auto* s = core::json::find_string(o, key);
  return s ? std::string(s->data(), s->size()) : std::string();
}

}  // namespace

WebServer::WebServer(asio::io_context& io, Registry& registry, Gateway& gateway, tcp::acceptor listener,
                     std::string gateway_url, std::string operator_token)
    : io_(io),
      registry_(registry),
      gateway_(gateway),
      acceptor_(std::move(listener)),
      gateway_url_(std::move(gateway_url)),
      operator_token_(std::move(operator_token)) {
  port_ = acceptor_.local_endpoint().port();
}

// Compared in constant time, so that the answer's timing says nothing about how much of a guess was right.
bool WebServer::from_operator(const Request& request) const {
  return !operator_token_.empty() && request.operator_token.size() == operator_token_.size() &&
         CRYPTO_memcmp(request.operator_token.data(), operator_token_.data(), operator_token_.size()) == 0;
}

void WebServer::start() { asio::co_spawn(io_, accept_loop(), asio::detached); }

asio::awaitable<void> WebServer::accept_loop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> WebServer::serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.body_limit(4 << 20);
    stream.expires_after(std::chrono::seconds(120));
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    auto& req = parser.get();
    Request r{std::string(req.method_string()),
              std::string(req.target()),
              std::string(req[http::field::host]),
              std::string(req[http::field::content_type]),
              std::string(req["X-Tovek-Operator"]),
              req.find("X-Tovek-Page") != req.end(),
              req.body()};
    stream.expires_never();
    Reply reply = co_await route(r);
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::server, "tovek-devserver");
    res.set(http::field::content_type, reply.content_type);
    res.set(http::field::cache_control, "no-store");
    if (!reply.location.empty()) res.set(http::field::location, reply.location);
    res.body() = std::move(reply.body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(30));
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

std::string WebServer::pick_device(const boost::json::object& body) const {
  std::string id = text_of(body, "deviceId");
  if (!id.empty()) return id;
  // Without a named device: the connected one, else any paired one.
  for (const auto& [device_id, d] : registry_.devices()) {
    if (d.connected) return device_id;
  }
  for (const auto& [device_id, d] : registry_.devices()) {
    if (d.paired) return device_id;
  }
  return {};
}

asio::awaitable<WebServer::Reply> WebServer::route(const Request& r) {
  const std::string path = path_of(r.target);
  const std::string self_host = "127.0.0.1:" + std::to_string(port_);
  // Only our own origin: a page elsewhere that rebinds a name to loopback gets nothing.
  if (r.host != self_host && r.host != "localhost:" + std::to_string(port_)) {
    co_return Reply{421, "text/plain", "misdirected request\n", {}};
  }

  if (r.method == "GET") {
    if (path == "/") co_return Reply{302, "text/plain", "", "/app"};
    if (path == "/app" || path.rfind("/app/", 0) == 0) co_return Reply{200, "text/html; charset=utf-8",
                                                                         std::string(assets::app_html()), {}};
    if (path == "/operator") co_return Reply{200, "text/html; charset=utf-8",
                                             std::string(assets::operator_html()), {}};
    if (path == "/page.css") co_return Reply{200, "text/css", std::string(assets::page_css()), {}};
    if (path == "/other") {
      co_return Reply{200, "text/html; charset=utf-8",
                      simple_page("Another page", "<p id=\"other\">A second page of the application.</p>"), {}};
    }
    if (path == "/login") {
      const std::string error = query_value(r.target, "error");
      co_return Reply{200, "text/html; charset=utf-8",
                      simple_page("Sign in", error.empty() ? "<p>Sign in to continue.</p>"
                                                           : "<p id=\"login-error\">" + html_escape(error) + "</p>"),
                      {}};
    }
    if (path == "/auth/google") {
      // Stands in for Google: the user "signs in" at once and is sent back through the app's deep link.
      const std::string challenge = query_value(r.target, "app_challenge");
      if (challenge.size() != 43 || query_value(r.target, "app_callback") != "tovek") {
        co_return Reply{400, "text/html; charset=utf-8",
                        simple_page("Sign-in failed", "<p>This sign-in link lacks its challenge.</p>"), {}};
      }
      const std::string code = registry_.issue_sign_in_code(challenge);
      gateway_.note("sign-in code issued");
      co_return Reply{302, "text/plain", "", "tovek://auth/app-callback?code=" + code};
    }
    if (path == "/auth/app-callback") {
      const std::string error = query_value(r.target, "error");
      if (!error.empty()) {
        co_return Reply{200, "text/html; charset=utf-8",
                        simple_page("Sign-in failed", "<p id=\"signin-result\">error: " + html_escape(error) + "</p>"),
                        {}};
      }
      const bool ok = registry_.redeem_sign_in_code(query_value(r.target, "code"), query_value(r.target, "verifier"));
      gateway_.note(ok ? "sign-in completed" : "sign-in refused");
      co_return Reply{200, "text/html; charset=utf-8",
                      simple_page(ok ? "Signed in" : "Sign-in failed",
                                  ok ? "<p id=\"signin-result\">signed-in</p><p>Code and verifier matched.</p>"
                                     : "<p id=\"signin-result\">refused</p><p>Code and verifier did not match.</p>"),
                      {}};
    }
    if (path == "/api/activity") co_return json_reply(gateway_.activity());
    const bool operator_only = path == "/api/devices" || path == "/api/events" || path == "/api/page/reports";
    if (operator_only && !from_operator(r)) co_return error_reply(401, "operator_token_required");
    if (path == "/api/devices") {
      boost::json::array out;
      for (const auto& [id, d] : registry_.devices()) out.push_back(registry_.describe(d));
      co_return json_reply(out);
    }
    if (path == "/api/events") {
      boost::json::array out;
      for (const auto& e : gateway_.events()) out.push_back(boost::json::string(e));
      co_return json_reply(out);
    }
    if (path == "/api/page/next-action") {
      if (page_actions_.empty()) co_return json_reply(nullptr);
      std::string action = std::move(page_actions_.front());
      page_actions_.pop_front();
      co_return json_reply(boost::json::string(action));
    }
    if (path == "/api/page/reports") co_return json_reply(page_reports_);
    co_return Reply{404, "text/html; charset=utf-8", simple_page("Not found", "<p>No such page.</p>"), {}};
  }

  if (r.method != "POST") co_return Reply{405, "text/plain", "method not allowed\n", {}};
  // Everything that changes state wants JSON plus a header of our own, which a page elsewhere cannot send
  // without a preflight that this server never grants. What drives the device, or the demo page, also
  // wants this run's operator token: any local process can send headers.
  const bool page_call = path == "/api/pair" || path == "/api/page/report";
  if (r.content_type.rfind("application/json", 0) != 0) co_return error_reply(403, "forbidden");
  if (page_call ? !(r.page_header || from_operator(r)) : !from_operator(r)) {
    co_return page_call ? error_reply(403, "forbidden") : error_reply(401, "operator_token_required");
  }
  auto parsed = core::json::parse_strict(r.body);
  if (!parsed || !parsed->is_object()) co_return error_reply(400, "bad_json");
  const auto& body = parsed->get_object();

  if (path == "/api/pair") {
    const std::string public_key = text_of(body, "publicKey");
    if (public_key.size() != 43) co_return error_reply(400, "bad_public_key");
    const Device& d = registry_.begin_pairing(public_key, text_of(body, "keyId"));
    gateway_.note("pairing offered to key " + d.key_id + " as " + d.id);
    co_return json_reply(boost::json::object{
        {"deviceId", d.id}, {"pairingToken", d.pairing_token}, {"gatewayUrl", gateway_url_}});
  }
  if (path == "/api/page/action") {
    const std::string action = text_of(body, "action");
    if (action.empty()) co_return error_reply(400, "bad_action");
    page_actions_.push_back(action);
    co_return json_reply(boost::json::object{{"ok", true}});
  }
  if (path == "/api/page/report") {
    page_reports_.push_back(body);
    co_return json_reply(boost::json::object{{"ok", true}});
  }
  if (path == "/api/operator/request") {
    const std::string device = pick_device(body);
    const std::string op = text_of(body, "op");
    std::string id = text_of(body, "id");
    if (id.empty()) id = "op-" + core::random_hex(6);
    if (device.empty()) co_return error_reply(409, "no_device");
    const auto* args = core::json::find(body, "args");
    std::int64_t wait_ms = 620000;
    if (const auto* w = core::json::find(body, "waitMs"); w && w->is_int64() && w->get_int64() > 0) {
      wait_ms = w->get_int64();
    }
    // A named value, not a temporary: GCC 12 destroys conditional temporaries of a co_await twice.
    const boost::json::value request_args = args ? *args : boost::json::value(nullptr);
    const auto wait = std::chrono::milliseconds(wait_ms);
    auto answer = co_await gateway_.request(device, id, op, request_args, wait);
    if (!answer) co_return error_reply(502, answer.error());
    // Built outside the co_return: GCC 12 mishandles temporaries of braced lists in coroutine returns.
    auto response = core::json::parse_strict(*answer);
    // "ok" repeats the device's own verdict, so that a refused request reads as one.
    const bool device_ok = response && response->is_object() && response->get_object().contains("ok") &&
                           response->get_object().at("ok") == true;
    boost::json::object reply_body;
    reply_body["ok"] = device_ok;
    reply_body["id"] = id;
    reply_body["response"] = response ? std::move(*response) : boost::json::value(*answer);
    Reply reply = json_reply(std::move(reply_body));
    co_return reply;
  }
  if (path == "/api/operator/cancel") {
    const bool sent = gateway_.cancel(pick_device(body), text_of(body, "id"));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
  if (path == "/api/operator/revoke") {
    const bool sent = gateway_.revoke(pick_device(body));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
  if (path == "/api/operator/close") {
    const auto* code = core::json::find(body, "code");
    if (!code || !code->is_int64() || code->get_int64() < 1000 || code->get_int64() > 4999) {
      co_return error_reply(400, "bad_code");
    }
    const bool sent = gateway_.close_with(pick_device(body), static_cast<std::uint16_t>(code->get_int64()));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
  co_return error_reply(404, "not_found");
}

}  // namespace tovek::devserver
