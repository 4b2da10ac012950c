#include "device/client/link_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "device/client/wakeup.h"

namespace tovek::device::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// A read buffer grown by one large message is given back rather than kept for the connection's life.
constexpr std::size_t kKeptReadCapacity = 64 * 1024;

// The transport's own words, except where they would not say what the gateway did.
std::string transport_failure(beast::error_code ec) {
  if (ec == asio::error::eof) return "the gateway ended the stream without a close frame";
  if (ec == asio::ssl::error::stream_truncated) return "the gateway ended TCP without closing TLS";
  return ec.message();
}
}  // namespace

LinkConnection::LinkConnection(std::unique_ptr<GatewayStream> stream, std::shared_ptr<Clock> clock,
                               const LinkTimings& timings)
    : stream_(std::move(stream)), clock_(std::move(clock)), timings_(timings), last_activity_(clock_->now()) {}

LinkConnection::~LinkConnection() {
  for (const auto& deadline : {write_deadline_, closing_deadline_, tick_deadline_}) {
    if (deadline) deadline->stop();
  }
}

std::shared_ptr<LinkConnection> LinkConnection::start(std::unique_ptr<GatewayStream> stream,
                                                      std::shared_ptr<Clock> clock, const LinkTimings& timings,
                                                      std::function<void()> on_reading_held) {
  auto connection = std::shared_ptr<LinkConnection>(new LinkConnection(std::move(stream), std::move(clock), timings));
  LinkConnection& c = *connection;
  c.on_reading_held_ = std::move(on_reading_held);
  const std::weak_ptr<LinkConnection> weak = connection;
  const auto strand = c.stream_->get_executor();

  c.write_deadline_ = Deadline::start(strand, c.clock_, [weak] {
    if (auto self = weak.lock()) {
      self->cut("the gateway took nothing written for " + whole_seconds(self->timings_.write_limit));
      self->notify();
    }
  });
  c.closing_deadline_ = Deadline::start(strand, c.clock_, [weak] {
    if (auto self = weak.lock()) {
      // A read under way ends now with what started the closing handshake, which names it better.
      self->cut(self->reading_
                    ? std::string()
                    : "no end of the closing handshake within " + whole_seconds(self->timings_.closing_wait_limit));
      self->notify();
    }
  });
  c.tick_deadline_ = Deadline::start(strand, c.clock_, [weak] {
    if (auto self = weak.lock()) self->on_tick();
  });

  c.stream_->control_callback([weak](websocket::frame_type kind, beast::string_view) {
    if (auto self = weak.lock()) self->on_control_frame(kind);
  });
  c.stream_->next_layer().on_teardown = [weak] {
    if (auto self = weak.lock()) self->bound_closing_wait();
  };
  c.stream_->next_layer().on_write_progress = [weak] {
    if (auto self = weak.lock()) self->on_write_progress();
  };
  c.read_next();
  return connection;
}

std::optional<GatewayFrame> LinkConnection::take_frame() {
  if (inbox_.empty()) return std::nullopt;
  GatewayFrame frame = std::move(inbox_.front());
  inbox_.pop_front();
  if (!delivering_) read_next();
  return frame;
}

void LinkConnection::read_next() {
  // During the device's own closing handshake the WebSocket layer reads the answer itself.
  if (reading_ || failed_ || closing_ || gateway_close_) return;
  if (inbox_.size() >= kMaxUnreadFrames) {
    if (on_reading_held_) on_reading_held_();
    return;
  }
  reading_ = true;
  read_buffer_.clear();
  if (read_buffer_.capacity() > kKeptReadCapacity) read_buffer_.shrink_to_fit();
  stream_->async_read(read_buffer_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void LinkConnection::on_read(beast::error_code ec) {
  reading_ = false;
  if (ec) {
    // After a close frame this is the end of its handshake, whatever the transport did; the frame's
    // code is already kept.
    fail(transport_failure(ec));
    notify();
    return;
  }
  last_activity_ = clock_->now();
  if (stream_->got_text()) {
    inbox_.push_back({GatewayFrame::Kind::text, beast::buffers_to_string(read_buffer_.data())});
  } else {
    inbox_.push_back({GatewayFrame::Kind::binary, {}});
  }
  // The listener handles the frame first; the next read (a system call that usually finds nothing yet)
  // waits until the request is on its way.
  delivering_ = true;
  notify();
  delivering_ = false;
  read_next();
}

void LinkConnection::on_control_frame(websocket::frame_type kind) {
  last_activity_ = clock_->now();
  if (kind != websocket::frame_type::close || gateway_close_) return;
  const auto code = stream_->reason().code;
  gateway_close_.emplace();
  if (code != websocket::close_code::none) *gateway_close_ = static_cast<std::uint16_t>(code);
  // The WebSocket layer now answers and tears the connection down, waiting for the gateway.
  bound_closing_wait();
  // Called from inside the read; the listener may start operations, so it hears of it next.
  asio::post(stream_->get_executor(), [self = shared_from_this()] { self->notify(); });
}

void LinkConnection::send_text(std::string text) {
  if (closing_ || failed_ || write_failed_) return;
  outbox_.push_back({false, std::move(text)});
  write_next();
}

void LinkConnection::write_next() {
  if (writing_ || outbox_.empty() || failed_ || write_failed_ || closing_) return;
  writing_ = std::move(outbox_.front());
  outbox_.pop_front();
  if (writing_->ping) ping_queued_ = false;
  write_deadline_->set(clock_->now() + timings_.write_limit);
  auto self = shared_from_this();
  if (writing_->ping) {
    stream_->async_ping({}, [self](beast::error_code ec) { self->on_written(ec); });
  } else {
    stream_->text(true);
    stream_->async_write(asio::buffer(writing_->text),
                         [self](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }
}

// Some of the frame went out: the gateway is reading, however slowly.
void LinkConnection::on_write_progress() {
  if (writing_) write_deadline_->set(clock_->now() + timings_.write_limit);
}

void LinkConnection::on_written(beast::error_code ec) {
  writing_.reset();
  write_deadline_->clear();
  if (!ec) {
    write_next();
  } else {
    // A gateway that closes and then resets fails the write first; the close frame that came before
    // still decides, so the read gets a bounded moment to bring it in.
    write_failed_ = true;
    outbox_.clear();
    if (failure_.empty()) failure_ = transport_failure(ec);
    if (reading_) {
      bound_closing_wait();
    } else {
      fail(transport_failure(ec));
    }
  }
  notify();
}

void LinkConnection::start_keepalive() {
  last_activity_ = clock_->now();
  next_tick_ = last_activity_ + timings_.keepalive_interval;
  tick_deadline_->set(*next_tick_);
}

void LinkConnection::on_tick() {
  if (!next_tick_ || failed_) return;
  const SteadyTime now = clock_->now();
  while (*next_tick_ <= now) *next_tick_ += timings_.keepalive_interval;
  if (idle_expired(last_activity_, now, timings_.idle_limit)) {
    // A watchdog of its own: a write stuck behind a silent gateway cannot hold it up.
    cut("nothing from the gateway for more than " + whole_seconds(timings_.idle_limit));
    notify();
    return;
  }
  tick_deadline_->set(*next_tick_);
  // One ping waits at most: behind a stuck write they would only pile up.
  if (!ping_queued_ && !closing_) {
    ping_queued_ = true;
    outbox_.push_back({true, {}});
    write_next();
  }
}

void LinkConnection::close(std::optional<std::uint16_t> code) {
  if (closing_ || cut_) return;
  closing_ = true;
  outbox_.clear();
  bound_closing_wait();
  // A gateway that closed first gets the WebSocket layer's answer instead; a failed connection nothing.
  if (gateway_close_) return;
  if (failed_) {
    cut(failure_);
    return;
  }
  close_pending_ = true;
  const websocket::close_reason reason = code ? websocket::close_reason(*code) : websocket::close_reason{};
  stream_->async_close(reason, [self = shared_from_this()](beast::error_code) {
    self->close_pending_ = false;
    self->notify();
  });
}

void LinkConnection::bound_closing_wait() {
  if (!closing_deadline_->when() && !cut_) closing_deadline_->set(clock_->now() + timings_.closing_wait_limit);
}

void LinkConnection::fail(std::string why) {
  failed_ = true;
  if (failure_.empty()) failure_ = std::move(why);
}

void LinkConnection::cut(std::string why) {
  fail(std::move(why));
  if (cut_) return;
  cut_ = true;
  abort_connection(*stream_);
}

void LinkConnection::notify() {
  if (listener_) listener_();
}

asio::awaitable<void> LinkConnection::finish() {
  auto self = shared_from_this();
  auto wakeup = Wakeup::create(co_await asio::this_coro::executor, clock_);
  listener_ = [wakeup] { wakeup->ring(); };
  if (!closing_ && !gateway_close_) cut("the connection ended");
  while (reading_ || writing_ || close_pending_) co_await wakeup->wait(std::nullopt);
  cut("the connection ended");
  listener_ = nullptr;
  for (const auto& deadline : {write_deadline_, closing_deadline_, tick_deadline_}) deadline->stop();
  stream_->control_callback();
  stream_->next_layer().on_teardown = nullptr;
}

}  // namespace tovek::device::client
