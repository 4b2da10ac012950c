#include "device/client/handshake.h"

#include <boost/asio/this_coro.hpp>

#include "core/base64url.h"
#include "device/client/handshake_messages.h"
#include "device/client/wakeup.h"

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;

struct Awaited {
  std::optional<std::string> text;
  LinkOutcome outcome = LinkOutcome::retry;  // when there is no text
  bool timed_out = false;
};

// The next text frame before `deadline`. Binary frames are skipped; pings and pongs never surface.
asio::awaitable<Awaited> next_text(LinkConnection& connection, Wakeup& wakeup, Clock& clock, SteadyTime deadline) {
  for (;;) {
    if (auto frame = connection.take_frame()) {
      if (frame->kind == GatewayFrame::Kind::text) co_return Awaited{std::move(frame->text)};
      continue;
    }
    if (const auto& close = connection.gateway_close()) co_return Awaited{std::nullopt, outcome_of_close(*close)};
    if (connection.failed()) co_return Awaited{};
    if (clock.now() >= deadline) co_return Awaited{std::nullopt, LinkOutcome::retry, true};
    co_await wakeup.wait(deadline);
  }
}

}  // namespace

asio::awaitable<HandshakeResult> run_handshake(LinkConnection& connection, std::shared_ptr<Clock> clock,
                                               SteadyDuration wait_limit, std::function<HandshakeInput()> input) {
  auto wakeup = Wakeup::create(co_await asio::this_coro::executor, clock);
  connection.set_listener([wakeup] { wakeup->ring(); });

  // 1. The challenge, within its own limit; pings on the way do not extend it.
  Awaited first = co_await next_text(connection, *wakeup, *clock, clock->now() + wait_limit);
  if (!first.text) {
    co_return HandshakeResult{
        false, first.outcome,
        first.timed_out ? "device gateway sent no challenge within " + whole_seconds(wait_limit) : std::string()};
  }
  auto nonce = parse_challenge(*first.text);
  if (!nonce) {
    connection.close(std::uint16_t{4400});
    co_return HandshakeResult{false, LinkOutcome::retry, "device gateway sent an invalid challenge"};
  }

  // 2-3. Sign and send the hello. A hello that cannot be sent fails the connection, which ends the wait
  // below with a retry.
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
  connection.send_text(hello_text(hello));

  // 4. Ready, within a fresh limit.
  Awaited answer = co_await next_text(connection, *wakeup, *clock, clock->now() + wait_limit);
  if (!answer.text) {
    co_return HandshakeResult{false, answer.outcome,
                              answer.timed_out
                                  ? "device gateway did not answer the hello within " + whole_seconds(wait_limit)
                                  : std::string()};
  }
  if (!is_ready(*answer.text)) {
    co_return HandshakeResult{false, LinkOutcome::retry,
                              "device gateway answered the hello with something other than ready"};
  }
  co_return HandshakeResult{true, LinkOutcome::retry, {}};
}

}  // namespace tovek::device::client
