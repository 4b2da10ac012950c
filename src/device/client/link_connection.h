// One connection to the gateway from the WebSocket upgrade to its end, driven on the link's strand: a
// reader that keeps only a few unread frames, a writer that sends one queued frame at a time under a
// deadline, closing handshakes whose wait is bounded, the keepalive with its idle rule, and the close
// frame the gateway sent, kept whatever the transport does after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "device/client/clock.h"
#include "device/client/connection.h"
#include "device/client/deadline.h"
#include "device/client/timings.h"

namespace tovek::device::client {

struct GatewayFrame {
  enum class Kind { text, binary } kind = Kind::text;
  std::string text;  // text frames only
};

class LinkConnection : public std::enable_shared_from_this<LinkConnection> {
 public:
  // Frames read but not yet taken; beyond this the socket is left unread until one is taken, so a
  // flooding gateway cannot grow the process.
  static constexpr std::size_t kMaxUnreadFrames = 2;

  // Takes over an open stream and starts reading. Called on the stream's strand, like everything below.
  // `on_reading_held` (may be empty) hears each time reading stops for want of room.
  static std::shared_ptr<LinkConnection> start(std::unique_ptr<GatewayStream> stream, std::shared_ptr<Clock> clock,
                                               const LinkTimings& timings, std::function<void()> on_reading_held);
  ~LinkConnection();
  LinkConnection(const LinkConnection&) = delete;
  LinkConnection& operator=(const LinkConnection&) = delete;

  // Runs whenever something below may have changed: a frame came, a frame went out, the gateway closed,
  // the connection failed, an operation ended. Never from inside a call made on this object; set by the
  // one coroutine that drives the connection at a time (handshake, exchange, finish).
  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

  // The oldest unread frame.
  std::optional<GatewayFrame> take_frame();
  // The close frame the gateway sent, once one came: its code, or an empty code for a close without one.
  const std::optional<std::optional<std::uint16_t>>& gateway_close() const { return gateway_close_; }
  // No more frames will come: a read or write failed, the stream ended, a deadline passed, the idle rule
  // fired or the connection was cut.
  bool failed() const { return failed_; }
  // Why, in words for a diagnostic line: the first cause (a read that fails after the connection was
  // cut for silence names the silence, not the cut).
  const std::string& failure() const { return failure_; }

  // Queues a text frame. Frames go out in order, one at a time; a write that sends nothing for the
  // write limit fails the connection, however long the whole frame takes on a slow uplink. Dropped
  // once a closing handshake started or it failed.
  void send_text(std::string text);
  // Frames queued or being written.
  std::size_t pending_writes() const { return outbox_.size() + (writing_ ? 1 : 0); }

  // From now on, a ping every keepalive interval, and strictly more than the idle limit without a frame
  // from the gateway fails the connection. For an accepted connection.
  void start_keepalive();

  // Starts the device's closing handshake, with `code` or without one. Queued frames are dropped; a frame
  // being written still goes out first. The wait for the gateway's answer is bounded.
  void close(std::optional<std::uint16_t> code);

  // The connection's end. Unless a closing handshake is under way (the device's, or the answer to the
  // gateway's), the TCP connection is cut now; otherwise it gets the rest of its bounded wait. Returns
  // once nothing is pending on the stream.
  boost::asio::awaitable<void> finish();

 private:
  struct Outgoing {
    bool ping = false;
    std::string text;
  };

  LinkConnection(std::unique_ptr<GatewayStream> stream, std::shared_ptr<Clock> clock, const LinkTimings& timings);
  void read_next();
  void on_read(boost::beast::error_code ec);
  void write_next();
  void on_written(boost::beast::error_code ec);
  void on_write_progress();
  void on_control_frame(boost::beast::websocket::frame_type kind);
  void on_tick();
  void bound_closing_wait();
  void fail(std::string why);
  void cut(std::string why);
  void notify();

  std::unique_ptr<GatewayStream> stream_;
  std::shared_ptr<Clock> clock_;
  LinkTimings timings_;
  std::function<void()> listener_;
  std::function<void()> on_reading_held_;

  boost::beast::flat_buffer read_buffer_;
  std::deque<GatewayFrame> inbox_;
  bool reading_ = false;
  bool delivering_ = false;  // inside the listener's turn for a frame just read
  std::deque<Outgoing> outbox_;
  std::optional<Outgoing> writing_;
  bool ping_queued_ = false;  // a ping waits in the outbox
  bool close_pending_ = false;

  bool closing_ = false;  // the device's closing handshake started
  bool write_failed_ = false;
  bool failed_ = false;
  bool cut_ = false;
  std::string failure_;
  std::optional<std::optional<std::uint16_t>> gateway_close_;

  SteadyTime last_activity_;
  std::optional<SteadyTime> next_tick_;
  std::shared_ptr<Deadline> write_deadline_;
  std::shared_ptr<Deadline> closing_deadline_;
  std::shared_ptr<Deadline> tick_deadline_;
};

}  // namespace tovek::device::client
