// Opening the WebSocket-over-TLS connection to the gateway.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associator.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "device/client/clock.h"

namespace tovek::device::client {

// The TLS layer under the link's WebSocket. The WebSocket layer ends every closing handshake it takes
// part in with a teardown through this layer (TLS close, then TCP), including the closes it starts by
// itself (an invalid frame, a message over the limit) and its answer to the gateway's close. Each waits
// for the peer; `on_teardown` tells the link so that it can bound the wait.
//
// It also tells the link each time written bytes went out (`on_write_progress`), so that a write is
// judged by its progress, not by how long a whole frame takes on a slow uplink.
class GatewayTls : public boost::asio::ssl::stream<boost::asio::ip::tcp::socket> {
 public:
  using Base = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  using Base::Base;

  std::function<void()> on_teardown;
  std::function<void()> on_write_progress;

  // What the WebSocket layer writes through: the TLS layer's own write, whose completion (the record is
  // in the socket) counts as progress.
  template <class ConstBufferSequence, class WriteHandler>
  void async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler);
};

namespace detail {

// A TLS write's completion handler that reports progress first. Keeps the wrapped handler's executor,
// allocator and cancellation slot (see the associator below).
template <class Handler>
struct ProgressReporting {
  Handler handler;
  GatewayTls* stream;

  void operator()(boost::beast::error_code ec, std::size_t written) {
    if (written > 0 && stream->on_write_progress) stream->on_write_progress();
    std::move(handler)(ec, written);
  }
};

// A teardown's completion handler that reports success whatever the transport said. The teardown
// ends the connection either way; its own error (the gateway's close frame arriving after the TLS
// close, a cut after the closing wait) would otherwise stand in for what ended the connection, which
// the WebSocket layer reports only after a teardown that succeeded.
template <class Handler>
struct TeardownEnded {
  Handler handler;

  void operator()(boost::beast::error_code) { std::move(handler)(boost::beast::error_code{}); }
};

}  // namespace detail

template <class ConstBufferSequence, class WriteHandler>
void GatewayTls::async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
  Base::async_write_some(
      buffers, detail::ProgressReporting<std::decay_t<WriteHandler>>{std::forward<WriteHandler>(handler), this});
}

// Found by the WebSocket layer through argument-dependent lookup, in place of the plain TLS teardown.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, GatewayTls& stream, TeardownHandler&& handler) {
  if (stream.on_teardown) stream.on_teardown();
  boost::beast::async_teardown(
      role, static_cast<GatewayTls::Base&>(stream),
      detail::TeardownEnded<std::decay_t<TeardownHandler>>{std::forward<TeardownHandler>(handler)});
}
void teardown(boost::beast::role_type role, GatewayTls& stream, boost::beast::error_code& ec);

using GatewayStream = boost::beast::websocket::stream<GatewayTls>;

// Largest content of a "write" request.
inline constexpr std::size_t kMaxWriteContentBytes = 1048576;
// Largest message accepted from the gateway: a write of the largest content with every byte escaped
// in the six-byte \u00XX form, plus room for the path and the envelope. Larger messages close the link
// with 1009 and it reconnects.
inline constexpr std::size_t kMaxIncomingMessageBytes = 6 * kMaxWriteContentBytes + 65536;

// Where a stored gateway URL points.
struct GatewayTarget {
  std::string host;         // for resolving and the certificate check; IPv6 without brackets
  std::string port;         // decimal
  std::string host_header;  // "host[:port]" as the URL writes it
  std::string target;       // path and query, as stored
};

// Nullopt for text that is not an absolute "wss" URL with a host.
std::optional<GatewayTarget> gateway_target(std::string_view url_text);

// Name resolution for the connect step, completing on the caller's executor. A lookup that does not
// answer in time is abandoned, not waited for; tests put in one that never answers.
using ResolvedEndpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using ResolveResult = std::expected<ResolvedEndpoints, std::string>;
using NameResolver = std::function<boost::asio::awaitable<ResolveResult>(std::string host, std::string port)>;

// The system's resolver.
boost::asio::awaitable<ResolveResult> resolve_with_system(std::string host, std::string port);

struct ConnectFailure {
  bool timed_out = false;
  std::string text;  // for "device gateway unreachable: {}"
};

// Resolve, TCP, TLS and the WebSocket upgrade under one time limit. The upgrade request carries the
// standard WebSocket headers only. The socket is not inherited by child processes. The stream is bound
// to the calling coroutine's executor, which must be a strand.
boost::asio::awaitable<std::expected<std::unique_ptr<GatewayStream>, ConnectFailure>> connect_gateway(
    std::string url_text, std::shared_ptr<boost::asio::ssl::context> tls, std::shared_ptr<Clock> clock,
    SteadyDuration limit, NameResolver resolve);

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

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, tovek::device::client::detail::TeardownEnded<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const tovek::device::client::detail::TeardownEnded<Handler>& h,
      const DefaultCandidate& candidate = DefaultCandidate()) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler, candidate);
  }
};

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, tovek::device::client::detail::ProgressReporting<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const tovek::device::client::detail::ProgressReporting<Handler>& h,
      const DefaultCandidate& candidate = DefaultCandidate()) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler, candidate);
  }
};
