#include "device/client/exchange.h"

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "device/client/wakeup.h"

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct GatewayFrame {
  enum class Kind { text, binary, closed, failed } kind;
  std::string text;
  std::optional<std::uint16_t> close_code;
};

// What the helper coroutines hand to the loop. Touched on the link's strand only.
struct ExchangeInbox {
  std::shared_ptr<Wakeup> wakeup;
  std::shared_ptr<Clock> clock;
  std::deque<GatewayFrame> frames;
  std::deque<protocol::OutboundItem> responses;
  SteadyTime last_activity;
  bool reader_done = false;
  bool forwarder_done = false;
};

// Reads frames until the connection ends. Pings and pongs are answered and absorbed by the WebSocket
// layer; they count as activity through the control callback.
asio::awaitable<void> read_frames(GatewayStream* stream, std::shared_ptr<ExchangeInbox> inbox) {
  for (;;) {
    boost::beast::flat_buffer buffer;
    auto [ec, size] = co_await stream->async_read(buffer, use_tuple);
    (void)size;
    if (ec) {
      GatewayFrame end{GatewayFrame::Kind::failed, {}, std::nullopt};
      if (ec == websocket::error::closed) {
        end.kind = GatewayFrame::Kind::closed;
        const auto code = stream->reason().code;
        if (code != websocket::close_code::none) end.close_code = static_cast<std::uint16_t>(code);
      }
      inbox->frames.push_back(std::move(end));
      break;
    }
    if (stream->got_text()) {
      inbox->frames.push_back({GatewayFrame::Kind::text, boost::beast::buffers_to_string(buffer.data()), {}});
    } else {
      inbox->frames.push_back({GatewayFrame::Kind::binary, {}, {}});
    }
    inbox->wakeup->ring();
  }
  inbox->reader_done = true;
  inbox->wakeup->ring();
}

asio::awaitable<void> forward_responses(std::shared_ptr<protocol::OutboundQueue> queue,
                                        std::shared_ptr<ExchangeInbox> inbox) {
  while (auto item = co_await queue->pop()) {
    inbox->responses.push_back(std::move(*item));
    inbox->wakeup->ring();
  }
  inbox->forwarder_done = true;
  inbox->wakeup->ring();
}

enum class Source { frame, response, control, tick };

class Exchange {
 public:
  Exchange(ExchangeInput input, std::shared_ptr<ExchangeInbox> inbox)
      : in_(std::move(input)), inbox_(std::move(inbox)), random_(std::random_device{}()) {}

  asio::awaitable<LinkOutcome> run() {
    const SteadyDuration interval = in_.timings->keepalive_interval;
    SteadyTime next_tick = inbox_->clock->now() + interval;
    for (;;) {
      std::vector<Source> ready;
      if (!inbox_->frames.empty()) ready.push_back(Source::frame);
      if (!inbox_->responses.empty()) ready.push_back(Source::response);
      if (pending_control_.kind != ControlMessage::Kind::none ||
          (pending_control_ = in_.control->take()).kind != ControlMessage::Kind::none) {
        ready.push_back(Source::control);
      }
      if (inbox_->clock->now() >= next_tick) ready.push_back(Source::tick);
      if (ready.empty()) {
        co_await inbox_->wakeup->wait(next_tick);
        continue;
      }
      // A random pick among the ready sources keeps any one of them from starving the others.
      const Source chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(random_)];
      std::optional<LinkOutcome> end;
      switch (chosen) {
        case Source::frame: end = co_await on_frame(); break;
        case Source::response: end = co_await on_response(); break;
        case Source::control: end = co_await on_control(); break;
        case Source::tick:
          while (next_tick <= inbox_->clock->now()) next_tick += interval;
          end = co_await on_tick();
          break;
      }
      if (end) co_return *end;
    }
  }

 private:
  asio::awaitable<bool> send_text(const std::string& text) {
    in_.stream->text(true);
    auto [ec, written] = co_await in_.stream->async_write(asio::buffer(text), use_tuple);
    (void)written;
    co_return !ec;
  }

  // The close is answered by the gateway; one that never answers must not keep the link from ending,
  // so the wait for its answer is bounded and the connection cut when it passes.
  asio::awaitable<void> send_closing_frame() {
    GatewayStream* stream = in_.stream;
    std::function<void()> shut = [stream] { abort_connection(*stream); };
    const SteadyTime deadline = inbox_->clock->now() + in_.timings->closing_wait_limit;
    auto dog = co_await Watchdog::start(*inbox_->clock, deadline, std::move(shut));
    const websocket::close_reason without_code;
    auto [ec] = co_await stream->async_close(without_code, use_tuple);
    (void)ec;  // the link ends either way
    dog->stop();
  }

  asio::awaitable<std::optional<LinkOutcome>> on_frame() {
    GatewayFrame frame = std::move(inbox_->frames.front());
    inbox_->frames.pop_front();
    inbox_->last_activity = inbox_->clock->now();
    switch (frame.kind) {
      case GatewayFrame::Kind::binary: co_return std::nullopt;
      case GatewayFrame::Kind::closed: co_return outcome_of_close(frame.close_code);
      case GatewayFrame::Kind::failed: co_return LinkOutcome::retry;
      case GatewayFrame::Kind::text: break;
    }
    ProtocolVerdict verdict = in_.protocol->on_text(frame.text);
    switch (verdict.kind) {
      case ProtocolVerdict::Kind::ignore: co_return std::nullopt;
      case ProtocolVerdict::Kind::reply:
        if (!co_await send_text(verdict.reply)) co_return LinkOutcome::retry;
        co_return std::nullopt;
      case ProtocolVerdict::Kind::revoked:
        co_await send_closing_frame();
        co_return LinkOutcome::revoked;
    }
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<LinkOutcome>> on_response() {
    protocol::OutboundItem item = std::move(inbox_->responses.front());
    inbox_->responses.pop_front();
    in_.protocol->forget(item.id);
    if (!co_await send_text(item.text)) co_return LinkOutcome::retry;
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<LinkOutcome>> on_control() {
    ControlMessage message = pending_control_;
    pending_control_ = {};
    if (message.kind == ControlMessage::Kind::closed) {
      co_await send_closing_frame();
      co_return LinkOutcome::stop;
    }
    if (message.paused) in_.protocol->cancel_all();
    if (!co_await send_text(paused_notice(message.paused))) co_return LinkOutcome::retry;
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<LinkOutcome>> on_tick() {
    if (idle_expired(inbox_->last_activity, inbox_->clock->now(), in_.timings->idle_limit)) {
      co_return LinkOutcome::retry;
    }
    const websocket::ping_data empty;
    auto [ec] = co_await in_.stream->async_ping(empty, use_tuple);
    if (ec) co_return LinkOutcome::retry;
    co_return std::nullopt;
  }

  ExchangeInput in_;
  std::shared_ptr<ExchangeInbox> inbox_;
  ControlMessage pending_control_;
  std::minstd_rand random_;
};

}  // namespace

std::string paused_notice(bool paused) {
  return paused ? R"({"paused":true,"t":"state"})" : R"({"paused":false,"t":"state"})";
}

asio::awaitable<LinkOutcome> run_exchange(ExchangeInput input) {
  auto executor = co_await asio::this_coro::executor;
  auto inbox = std::make_shared<ExchangeInbox>();
  inbox->clock = input.clock;
  inbox->wakeup = Wakeup::create(executor, input.clock);
  inbox->last_activity = input.clock->now();
  input.control->listen(inbox->wakeup);

  GatewayStream* stream = input.stream;
  stream->control_callback([inbox](websocket::frame_type, boost::beast::string_view) {
    inbox->last_activity = inbox->clock->now();
  });
  asio::co_spawn(executor, read_frames(stream, inbox), asio::detached);
  auto outbound = input.outbound;
  asio::co_spawn(executor, forward_responses(outbound, inbox), asio::detached);

  LinkOutcome outcome;
  {
    Exchange exchange(std::move(input), inbox);
    outcome = co_await exchange.run();
    // Leaving this scope drops the protocol session: every running request is cancelled.
  }
  // Responses finished from now on are discarded.
  outbound->close();
  abort_connection(*stream);
  while (!inbox->reader_done || !inbox->forwarder_done) co_await inbox->wakeup->wait(std::nullopt);
  stream->control_callback();
  co_return outcome;
}

}  // namespace tovek::device::client
