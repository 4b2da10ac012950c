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
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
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

// Who may use a route. Everything that changes state (a POST) also wants JSON plus a header of our own,
// which a page elsewhere cannot send without a preflight that this server never grants. What drives the
// device, or the demo page, wants this run's operator token: any local process can send headers.
enum class Access {
  anyone,
  page_or_operator,  // the demo page's own script (its "X-Tovek-Page" header) or the operator
  operator_only,
};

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

// Each route's handler; `body` is the request's JSON object for a POST and empty for a GET.
struct Handlers {
  using Request = WebServer::Request;
  using Reply = WebServer::Reply;
  using Body = boost::json::object;

  static bool allowed(const WebServer& web, Access access, const Request& request) {
    switch (access) {
      case Access::anyone: return true;
      case Access::page_or_operator: return request.page_header || web.from_operator(request);
      case Access::operator_only: return web.from_operator(request);
    }
    return false;
  }

  static asio::awaitable<Reply> to_app(WebServer&, const Request&, const Body&) {
    co_return Reply{302, "text/plain", "", "/app"};
  }
  static asio::awaitable<Reply> app(WebServer&, const Request&, const Body&) {
    co_return Reply{200, "text/html; charset=utf-8", std::string(assets::app_html()), {}};
  }
  static asio::awaitable<Reply> operator_page(WebServer&, const Request&, const Body&) {
    co_return Reply{200, "text/html; charset=utf-8", std::string(assets::operator_html()), {}};
  }
  static asio::awaitable<Reply> page_css(WebServer&, const Request&, const Body&) {
    co_return Reply{200, "text/css", std::string(assets::page_css()), {}};
  }
  static asio::awaitable<Reply> other(WebServer&, const Request&, const Body&) {
    co_return Reply{200,
                    "text/html; charset=utf-8",
                    simple_page("Another page", "<p id=\"other\">A second page of the application.</p>"),
                    {}};
  }
  static asio::awaitable<Reply> login(WebServer&, const Request& r, const Body&) {
    const std::string error = query_value(r.target, "error");
    co_return Reply{200,
                    "text/html; charset=utf-8",
                    simple_page("Sign in", error.empty() ? "<p>Sign in to continue.</p>"
                                                         : "<p id=\"login-error\">" + html_escape(error) + "</p>"),
                    {}};
  }
  // Stands in for Google: the user "signs in" at once and is sent back through the app's deep link.
  static asio::awaitable<Reply> google_sign_in(WebServer& web, const Request& r, const Body&) {
    const std::string challenge = query_value(r.target, "app_challenge");
    if (challenge.size() != 43 || query_value(r.target, "app_callback") != "tovek") {
      co_return Reply{400,
                      "text/html; charset=utf-8",
                      simple_page("Sign-in failed", "<p>This sign-in link lacks its challenge.</p>"),
                      {}};
    }
    const std::string code = web.registry_.issue_sign_in_code(challenge);
    web.gateway_.note("sign-in code issued");
    co_return Reply{302, "text/plain", "", "tovek://auth/app-callback?code=" + code};
  }
  static asio::awaitable<Reply> sign_in_callback(WebServer& web, const Request& r, const Body&) {
    const std::string error = query_value(r.target, "error");
    if (!error.empty()) {
      co_return Reply{200,
                      "text/html; charset=utf-8",
                      simple_page("Sign-in failed", "<p id=\"signin-result\">error: " + html_escape(error) + "</p>"),
                      {}};
    }
    const bool ok = web.registry_.redeem_sign_in_code(query_value(r.target, "code"), query_value(r.target, "verifier"));
    web.gateway_.note(ok ? "sign-in completed" : "sign-in refused");
    co_return Reply{200,
                    "text/html; charset=utf-8",
                    simple_page(ok ? "Signed in" : "Sign-in failed",
                                ok ? "<p id=\"signin-result\">signed-in</p><p>Code and verifier matched.</p>"
                                   : "<p id=\"signin-result\">refused</p><p>Code and verifier did not match.</p>"),
                    {}};
  }
  static asio::awaitable<Reply> activity(WebServer& web, const Request&, const Body&) {
    co_return json_reply(web.gateway_.activity());
  }
  static asio::awaitable<Reply> devices(WebServer& web, const Request&, const Body&) {
    boost::json::array out;
    for (const auto& [id, d] : web.registry_.devices()) out.push_back(web.registry_.describe(d));
    co_return json_reply(out);
  }
  static asio::awaitable<Reply> events(WebServer& web, const Request&, const Body&) {
    boost::json::array out;
    for (const auto& e : web.gateway_.events()) out.push_back(boost::json::string(e));
    co_return json_reply(out);
  }
  static asio::awaitable<Reply> next_page_action(WebServer& web, const Request&, const Body&) {
    if (web.page_actions_.empty()) co_return json_reply(nullptr);
    std::string action = std::move(web.page_actions_.front());
    web.page_actions_.pop_front();
    co_return json_reply(boost::json::string(action));
  }
  static asio::awaitable<Reply> page_reports(WebServer& web, const Request&, const Body&) {
    co_return json_reply(web.page_reports_);
  }

  static asio::awaitable<Reply> pair(WebServer& web, const Request&, const Body& body) {
    const std::string public_key = text_of(body, "publicKey");
    if (public_key.size() != 43) co_return error_reply(400, "bad_public_key");
    const Device& d = web.registry_.begin_pairing(public_key, text_of(body, "keyId"));
    web.gateway_.note("pairing offered to key " + d.key_id + " as " + d.id);
    co_return json_reply(
        boost::json::object{{"deviceId", d.id}, {"pairingToken", d.pairing_token}, {"gatewayUrl", web.gateway_url_}});
  }
  static asio::awaitable<Reply> page_action(WebServer& web, const Request&, const Body& body) {
    const std::string action = text_of(body, "action");
    if (action.empty()) co_return error_reply(400, "bad_action");
    web.page_actions_.push_back(action);
    co_return json_reply(boost::json::object{{"ok", true}});
  }
  static asio::awaitable<Reply> page_report(WebServer& web, const Request&, const Body& body) {
    web.page_reports_.push_back(body);
    co_return json_reply(boost::json::object{{"ok", true}});
  }
  static asio::awaitable<Reply> operator_request(WebServer& web, const Request&, const Body& body) {
    const std::string device = web.pick_device(body);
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
    auto answer = co_await web.gateway_.request(device, id, op, request_args, wait);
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
  static asio::awaitable<Reply> operator_cancel(WebServer& web, const Request&, const Body& body) {
    const bool sent = web.gateway_.cancel(web.pick_device(body), text_of(body, "id"));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
  static asio::awaitable<Reply> operator_revoke(WebServer& web, const Request&, const Body& body) {
    const bool sent = web.gateway_.revoke(web.pick_device(body));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
  static asio::awaitable<Reply> operator_close(WebServer& web, const Request&, const Body& body) {
    const auto* code = core::json::find(body, "code");
    if (!code || !code->is_int64() || code->get_int64() < 1000 || code->get_int64() > 4999) {
      co_return error_reply(400, "bad_code");
    }
    const bool sent = web.gateway_.close_with(web.pick_device(body), static_cast<std::uint16_t>(code->get_int64()));
    co_return json_reply(boost::json::object{{"ok", sent}});
  }
};

namespace {

struct Route {
  std::string_view method;
  std::string_view path;
  bool below_too;  // the path and everything under "path/"
  Access access;
  asio::awaitable<WebServer::Reply> (*handler)(WebServer&, const WebServer::Request&, const boost::json::object&);
};

const Route kRoutes[] = {
    {"GET", "/", false, Access::anyone, &Handlers::to_app},
    {"GET", "/app", true, Access::anyone, &Handlers::app},
    {"GET", "/operator", false, Access::anyone, &Handlers::operator_page},
    {"GET", "/page.css", false, Access::anyone, &Handlers::page_css},
    {"GET", "/other", false, Access::anyone, &Handlers::other},
    {"GET", "/login", false, Access::anyone, &Handlers::login},
    {"GET", "/auth/google", false, Access::anyone, &Handlers::google_sign_in},
    {"GET", "/auth/app-callback", false, Access::anyone, &Handlers::sign_in_callback},
    {"GET", "/api/activity", false, Access::anyone, &Handlers::activity},
    {"GET", "/api/devices", false, Access::operator_only, &Handlers::devices},
    {"GET", "/api/events", false, Access::operator_only, &Handlers::events},
    {"GET", "/api/page/next-action", false, Access::anyone, &Handlers::next_page_action},
    {"GET", "/api/page/reports", false, Access::operator_only, &Handlers::page_reports},
    {"POST", "/api/pair", false, Access::page_or_operator, &Handlers::pair},
    {"POST", "/api/page/action", false, Access::operator_only, &Handlers::page_action},
    {"POST", "/api/page/report", false, Access::page_or_operator, &Handlers::page_report},
    {"POST", "/api/operator/request", false, Access::operator_only, &Handlers::operator_request},
    {"POST", "/api/operator/cancel", false, Access::operator_only, &Handlers::operator_cancel},
    {"POST", "/api/operator/revoke", false, Access::operator_only, &Handlers::operator_revoke},
    {"POST", "/api/operator/close", false, Access::operator_only, &Handlers::operator_close},
};

const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method != method) continue;
    if (path == route.path) return &route;
    if (route.below_too && path.size() > route.path.size() && path.starts_with(route.path) &&
        path[route.path.size()] == '/') {
      return &route;
    }
  }
  return nullptr;
}

}  // namespace

asio::awaitable<WebServer::Reply> WebServer::route(const Request& r) {
  const std::string path = path_of(r.target);
  const std::string self_host = "127.0.0.1:" + std::to_string(port_);
  // Only our own origin: a page elsewhere that rebinds a name to loopback gets nothing.
  if (r.host != self_host && r.host != "localhost:" + std::to_string(port_)) {
    co_return Reply{421, "text/plain", "misdirected request\n", {}};
  }
  const Route* found = find_route(r.method, path);

  if (r.method == "GET") {
    if (!found) co_return Reply{404, "text/html; charset=utf-8", simple_page("Not found", "<p>No such page.</p>"), {}};
    if (!Handlers::allowed(*this, found->access, r)) co_return error_reply(401, "operator_token_required");
    const boost::json::object no_body;
    Reply reply = co_await found->handler(*this, r, no_body);
    co_return reply;
  }

  if (r.method != "POST") co_return Reply{405, "text/plain", "method not allowed\n", {}};
  if (r.content_type.rfind("application/json", 0) != 0) co_return error_reply(403, "forbidden");
  // A change nobody serves still wants the token, so that a stranger learns nothing of the routes.
  const Access access = found ? found->access : Access::operator_only;
  if (!Handlers::allowed(*this, access, r)) {
    co_return access == Access::page_or_operator ? error_reply(403, "forbidden")
                                                 : error_reply(401, "operator_token_required");
  }
  auto parsed = core::json::parse_strict(r.body);
  if (!parsed || !parsed->is_object()) co_return error_reply(400, "bad_json");
  if (!found) co_return error_reply(404, "not_found");
  Reply reply = co_await found->handler(*this, r, parsed->get_object());
  co_return reply;
}

}  // namespace tovek::devserver
