#include "device/client/handshake.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "core/base64url.h"
#include "device/client/handshake_messages.h"

namespace tovek::device::client {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<HandshakeFrame> read_text_or_close(GatewayStream& stream) {
  for (;;) {
    boost::beast::flat_buffer buffer;
    auto [ec, size] = co_await stream.async_read(buffer, use_tuple);
    (void)size;
    if (ec == websocket::error::closed) {
      HandshakeFrame frame{true, std::nullopt, {}};
      const auto code = stream.reason().code;
      if (code != websocket::close_code::none) frame.close_code = static_cast<std::uint16_t>(code);
      co_return frame;
    }
    if (ec) co_return HandshakeFrame{true, std::nullopt, {}};
    if (stream.got_text()) co_return HandshakeFrame{false, std::nullopt, boost::beast::buffers_to_string(buffer.data())};
  }
}

asio::awaitable<HandshakeResult> run_handshake(GatewayStream& stream, Clock& clock, SteadyDuration wait_limit,
                                               std::function<HandshakeInput()> input) {
  // 1. The challenge, within its own limit; pings on the way do not extend it.
  std::function<void()> shut = [&stream] { abort_connection(stream); };
  auto dog = co_await Watchdog::start(clock, clock.now() + wait_limit, shut);
  HandshakeFrame first = co_await read_text_or_close(stream);
  if (first.closed) {
    dog->stop();
    co_return HandshakeResult{false, outcome_of_close(first.close_code)};
  }
  auto nonce = parse_challenge(first.text);
  if (!nonce) {
    const websocket::close_reason bad_challenge(std::uint16_t{4400});
    auto [ec] = co_await stream.async_close(bad_challenge, use_tuple);
    (void)ec;
    dog->stop();
    co_return HandshakeResult{false, LinkOutcome::retry};
  }
  dog->stop();

  // 2-3. Sign and send the hello.
  HandshakeInput in = input();
  const std::string signing_text = auth_signing_text(in.device_id, *nonce);
  const auto signature = in.key->sign(core::as_bytes(signing_text));
  HelloFields hello;
  hello.device_id = in.device_id;
  hello.nonce = *nonce;
  hello.signature = core::base64url_encode(core::ByteView(signature.data(), signature.size()));
  hello.app_version = in.app_version;
  hello.os = std::string(platform_os_name());
  hello.hostname = in.hostname;
  hello.paused = in.paused;
  if (in.pairing_token != nullptr && *in.pairing_token) hello.pairing_token = **in.pairing_token;
  const std::string hello_message = hello_text(hello);
  stream.text(true);
  auto [write_ec, written] = co_await stream.async_write(asio::buffer(hello_message), use_tuple);
  (void)written;
  if (write_ec) co_return HandshakeResult{false, LinkOutcome::retry};

  // 4. Ready, within a fresh limit.
  dog = co_await Watchdog::start(clock, clock.now() + wait_limit, shut);
  HandshakeFrame answer = co_await read_text_or_close(stream);
  dog->stop();
  if (answer.closed) co_return HandshakeResult{false, outcome_of_close(answer.close_code)};
  if (!is_ready(answer.text)) co_return HandshakeResult{false, LinkOutcome::retry};
  co_return HandshakeResult{true, LinkOutcome::retry};
}

}  // namespace tovek::device::client
