// Opening the WebSocket-over-TLS connection to the gateway.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "device/client/clock.h"

namespace tovek::device::client {

using GatewayStream = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

// Largest message and frame accepted from the gateway.
inline constexpr std::size_t kMaxIncomingMessageBytes = 1048576;

// Where a stored gateway URL points.
struct GatewayTarget {
  std::string host;         // for resolving and the certificate check; IPv6 without brackets
  std::string port;         // decimal
  std::string host_header;  // "host[:port]" as the URL writes it
  std::string target;       // path and query, as stored
};

// Nullopt for text that is not an absolute "wss" URL with a host.
std::optional<GatewayTarget> gateway_target(std::string_view url_text);

struct ConnectFailure {
  bool timed_out = false;
  std::string text;  // for "device gateway unreachable: {}"
};

// Resolve, TCP, TLS and the WebSocket upgrade under one time limit. The upgrade request carries the
// standard WebSocket headers only. The stream is bound to the calling coroutine's executor.
boost::asio::awaitable<std::expected<std::unique_ptr<GatewayStream>, ConnectFailure>> connect_gateway(
    std::string url_text, std::shared_ptr<boost::asio::ssl::context> tls, Clock& clock, SteadyDuration limit);

// Closes the TCP socket under the stream, which ends every pending operation on it.
void abort_connection(GatewayStream& stream);

// Runs `on_fire` on the caller's strand when `deadline` passes before `stop`. Used to bound a
// sequence of network steps: the callback shuts the connection, so the step under way fails at once.
class Watchdog {
 public:
  static boost::asio::awaitable<std::shared_ptr<Watchdog>> start(Clock& clock, SteadyTime deadline,
                                                                 std::function<void()> on_fire);
  // Disarms it; the callback never runs after this.
  void stop();
  bool fired() const { return fired_; }

 private:
  static boost::asio::awaitable<void> watch(std::shared_ptr<Watchdog> self, SteadyTime deadline);
  std::unique_ptr<Timer> timer_;
  std::function<void()> on_fire_;
  bool fired_ = false;
  bool stopped_ = false;
};

}  // namespace tovek::device::client
