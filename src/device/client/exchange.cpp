#include "device/client/exchange.h"

#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "device/client/wakeup.h"

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;

// The exchange's state, touched on the link's strand only. Frames and responses are handled when the
// connection or the response queue says there is something, in the order they come, which keeps any
// one source from starving the others.
class Exchange {
 public:
  explicit Exchange(ExchangeInput input) : in_(std::move(input)) {}

  const std::shared_ptr<Clock>& clock() const { return in_.clock; }

  // Takes frames while there is room to answer them, and notices the connection's end.
  void pump() {
    if (pumping_) {
      pump_again_ = true;
      return;
    }
    pumping_ = true;
    do {
      pump_again_ = false;
      while (!outcome) {
        LinkConnection& connection = *in_.connection;
        const bool ending = connection.gateway_close() || connection.failed();
        if (ending) {
          // Frames read before the end are the gateway's last word and are acted on first, whatever
          // waits to be written: a revoke held back by a slow gateway still ends the pairing.
          if (auto frame = connection.take_frame()) {
            if (frame->kind == GatewayFrame::Kind::text) on_text(frame->text);
          } else if (const auto& close = connection.gateway_close()) {
            end(outcome_of_close(*close));
          } else {
            end(LinkOutcome::retry);
          }
        } else if (connection.pending_writes() >= kMaxPendingWrites) {
          break;
        } else if (auto frame = connection.take_frame()) {
          if (frame->kind == GatewayFrame::Kind::text) on_text(frame->text);
        } else {
          break;
        }
      }
    } while (pump_again_ && !outcome);
    pumping_ = false;
  }

  // Responses of request tasks: each forgets its registry entry and goes out, in the order finished.
  void take_responses() {
    while (!outcome) {
      auto item = in_.outbound->try_pop();
      if (!item) break;
      in_.protocol->forget(item->id);
      in_.connection->send_text(std::move(item->text));
    }
  }

  void on_control(const ControlMessage& message) {
    if (message.kind == ControlMessage::Kind::closed) {
      end(LinkOutcome::stop);
      return;
    }
    if (message.kind == ControlMessage::Kind::cancel) {
      in_.protocol->cancel(message.request_id);
      return;
    }
    if (message.paused) in_.protocol->cancel_all();
    in_.connection->send_text(paused_notice(message.paused));
  }

  std::shared_ptr<Wakeup> wakeup;
  std::optional<LinkOutcome> outcome;

 private:
  void on_text(const std::string& text) {
    ProtocolVerdict verdict = in_.protocol->on_text(text);
    switch (verdict.kind) {
      case ProtocolVerdict::Kind::ignore: break;
      case ProtocolVerdict::Kind::reply: in_.connection->send_text(std::move(verdict.reply)); break;
      case ProtocolVerdict::Kind::revoked: end(LinkOutcome::revoked); break;
    }
  }

  void end(LinkOutcome how) {
    if (outcome) return;
    outcome = how;
    // Whatever ended the exchange, nothing it started keeps running: dropping the session cancels every
    // running request, and responses finished from now on are discarded.
    in_.protocol.reset();
    in_.outbound->close();
    if (how == LinkOutcome::stop || how == LinkOutcome::revoked) in_.connection->close(std::nullopt);
    wakeup->ring();
  }

  ExchangeInput in_;
  bool pumping_ = false;
  bool pump_again_ = false;
};

}  // namespace

std::string paused_notice(bool paused) {
  return paused ? R"({"paused":true,"t":"state"})" : R"({"paused":false,"t":"state"})";
}

asio::awaitable<LinkOutcome> run_exchange(ExchangeInput input) {
  const auto strand = co_await asio::this_coro::executor;
  const auto connection = input.connection;
  const auto outbound = input.outbound;
  ControlReceiver& control = *input.control;
  auto exchange = std::make_shared<Exchange>(std::move(input));
  exchange->wakeup = Wakeup::create(strand, exchange->clock());
  control.listen(exchange->wakeup);

  const std::weak_ptr<Exchange> weak = exchange;
  // Responses come from the request tasks' threads; they are taken on the strand, straight from the
  // task's completion.
  outbound->set_listener([weak, strand] {
    asio::post(strand, [weak] {
      if (auto alive = weak.lock()) alive->take_responses();
    });
  });
  connection->set_listener([weak] {
    if (auto alive = weak.lock()) alive->pump();
  });
  connection->start_keepalive();
  exchange->pump();  // frames that came right behind the ready

  while (!exchange->outcome) {
    for (ControlMessage message = control.take(); message.kind != ControlMessage::Kind::none && !exchange->outcome;
         message = control.take()) {
      exchange->on_control(message);
    }
    if (exchange->outcome) break;
    co_await exchange->wakeup->wait(std::nullopt);
  }
  connection->set_listener(nullptr);
  co_return *exchange->outcome;
}

}  // namespace tovek::device::client
