#include "device/client/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "device/client/tls_config.h"
#include "device/client/wakeup.h"
#include "platform/sockets.h"
#include "url/url.h"

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One lookup, shared between the connect step and the lookup's own coroutine: the connect step may stop
// waiting for it, and a late answer then lands here unread.
struct Lookup {
  std::optional<ResolveResult> answer;
  std::shared_ptr<Wakeup> wakeup;
};

asio::awaitable<void> look_up(NameResolver resolve, std::string host, std::string port,
                              std::shared_ptr<Lookup> lookup) {
  ResolveResult answer = std::unexpected(std::string("name resolution failed"));
  try {
    answer = co_await resolve(std::move(host), std::move(port));
  } catch (...) {
    // A resolver that throws is a lookup that failed.
  }
  lookup->answer = std::move(answer);
  lookup->wakeup->ring();
}

// Tries each address in turn on a socket of our own making, so that it is never inherited.
asio::awaitable<boost::system::error_code> connect_socket(tcp::socket& socket, const ResolvedEndpoints& endpoints,
                                                          const Watchdog& dog) {
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    boost::system::error_code ec;
    socket.close(ec);
    auto handle = platform::open_private_tcp_socket(endpoint.protocol().family());
    if (!handle) {
      last = boost::system::error_code(handle.error(), boost::system::system_category());
      continue;
    }
    socket.assign(endpoint.protocol(), static_cast<tcp::socket::native_handle_type>(*handle), ec);
    if (ec) {
      platform::close_private_tcp_socket(*handle);
      last = ec;
      continue;
    }
    auto [connect_ec] = co_await socket.async_connect(endpoint, use_tuple);
    if (!connect_ec) co_return boost::system::error_code{};
    last = connect_ec;
    if (dog.fired()) break;
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return last;
}

}  // namespace

void teardown(boost::beast::role_type role, GatewayTls& stream, boost::beast::error_code& ec) {
  if (stream.on_teardown) stream.on_teardown();
  boost::beast::teardown(role, static_cast<GatewayTls::Base&>(stream), ec);
}

asio::awaitable<ResolveResult> resolve_with_system(std::string host, std::string port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (ec) co_return std::unexpected(ec.message());
  ResolvedEndpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

std::optional<GatewayTarget> gateway_target(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed || parsed->scheme() != "wss" || !parsed->has_host() || parsed->hostname().empty()) {
    return std::nullopt;
  }
  GatewayTarget out;
  out.host = parsed->hostname();
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.port = std::to_string(parsed->port_number().value_or(443));
  out.host_header = parsed->host();
  out.target = parsed->pathname() + parsed->search();
  if (out.target.empty()) out.target = "/";
  return out;
}

asio::awaitable<std::shared_ptr<Watchdog>> Watchdog::start(Clock& clock, SteadyTime deadline,
                                                           std::function<void()> on_fire) {
  auto executor = co_await asio::this_coro::executor;
  auto dog = std::make_shared<Watchdog>();
  dog->timer_ = clock.make_timer(executor);
  dog->on_fire_ = std::move(on_fire);
  asio::co_spawn(executor, watch(dog, deadline), asio::detached);
  co_return dog;
}

asio::awaitable<void> Watchdog::watch(std::shared_ptr<Watchdog> self, SteadyTime deadline) {
  self->timer_->expires_at(deadline);
  const bool expired = co_await self->timer_->wait();
  if (!expired || self->stopped_) co_return;
  self->fired_ = true;
  auto fire = std::move(self->on_fire_);
  self->on_fire_ = nullptr;
  if (fire) fire();
}

void Watchdog::stop() {
  stopped_ = true;
  on_fire_ = nullptr;
  timer_->cancel();
}

void abort_connection(GatewayStream& stream) {
  boost::system::error_code ignored;
  auto& socket = boost::beast::get_lowest_layer(stream);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<std::expected<std::unique_ptr<GatewayStream>, ConnectFailure>> connect_gateway(
    std::string url_text, std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<Clock> clock, SteadyDuration limit,
    NameResolver resolve) {
  auto executor = co_await asio::this_coro::executor;
  const SteadyTime deadline = clock->now() + limit;

  auto target = gateway_target(url_text);
  if (!target) co_return std::unexpected(ConnectFailure{false, "invalid gateway url"});

  // A lookup cannot be interrupted once the system runs it: race it against the limit instead.
  auto lookup = std::make_shared<Lookup>();
  lookup->wakeup = Wakeup::create(executor, clock);
  asio::co_spawn(
      executor,
      look_up(resolve ? std::move(resolve) : NameResolver(resolve_with_system), target->host, target->port, lookup),
      asio::detached);
  while (!lookup->answer && clock->now() < deadline) co_await lookup->wakeup->wait(deadline);
  if (!lookup->answer) co_return std::unexpected(ConnectFailure{true, "timed out"});
  if (!*lookup->answer) co_return std::unexpected(ConnectFailure{false, lookup->answer->error()});
  const ResolvedEndpoints endpoints = std::move(**lookup->answer);

  auto stream = std::make_unique<GatewayStream>(executor, *tls);
  std::function<void()> shut = [raw = stream.get()] { abort_connection(*raw); };
  auto dog = co_await Watchdog::start(*clock, deadline, std::move(shut));

  // Every return below first stops the watchdog, which must not touch the stream after it is gone.
  auto finish = [&](boost::system::error_code ec) -> std::expected<std::unique_ptr<GatewayStream>, ConnectFailure> {
    const bool fired = dog->fired();
    dog->stop();
    if (fired) return std::unexpected(ConnectFailure{true, "timed out"});
    if (ec) return std::unexpected(ConnectFailure{false, ec.message()});
    return std::move(stream);
  };

  auto& socket = boost::beast::get_lowest_layer(*stream);
  const boost::system::error_code connect_ec = co_await connect_socket(socket, endpoints, *dog);
  if (connect_ec || dog->fired()) co_return finish(connect_ec);
  boost::system::error_code option_ec;
  socket.set_option(tcp::no_delay(true), option_ec);

  if (!expect_server_name(stream->next_layer().native_handle(), target->host)) {
    co_return finish(asio::error::invalid_argument);
  }
  auto [tls_ec] = co_await stream->next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tls_ec || dog->fired()) co_return finish(tls_ec);

  stream->read_message_max(kMaxIncomingMessageBytes);
  stream->auto_fragment(false);
  stream->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(boost::beast::http::field::user_agent); }));
  websocket::response_type upgrade;
  auto [ws_ec] = co_await stream->async_handshake(upgrade, target->host_header, target->target, use_tuple);
  if (ws_ec) co_return finish(ws_ec);
  // The device offers no extension, so a gateway that names one (compression, say) would go on to send
  // frames the device cannot read; the upgrade is refused here, where the reason is plain.
  if (upgrade.count(boost::beast::http::field::sec_websocket_extensions) != 0) {
    dog->stop();
    co_return std::unexpected(ConnectFailure{false, "the gateway chose an extension the device did not offer"});
  }
  co_return finish(ws_ec);
}

}  // namespace tovek::device::client
