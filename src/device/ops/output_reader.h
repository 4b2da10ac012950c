// What both platforms do with a command's output pipe once it is open: a reader coroutine that fills
// the capture, and the collection step that gives the reader a bounded time to reach the end of the
// stream. `Stream` holds `pipe` (an Asio stream), `capture` (an OutputCapture) and `finished` (an Event).
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device/ops/output_capture.h"

namespace tovek::device::ops::exec_detail {

// A flag that coroutines on one strand can await; setting it wakes every waiter. A waiter whose own
// operation is cancelled (it lost an `||` race) returns without the flag.
class Event {
 public:
  explicit Event(const boost::asio::any_io_executor& ex);
  void notify();
  bool is_set() const { return set_; }
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::steady_timer timer_;
  bool set_ = false;
};

// Reads straight into the capture (up to 64 KiB at a time) until end of stream, a read error, or an
// abort; then sets `finished`.
template <class Stream>
boost::asio::awaitable<void> read_output(std::shared_ptr<Stream> s) {
  namespace asio = boost::asio;
  while (s->pipe.is_open()) {
    const std::span<char> room = s->capture.next_span();
    auto [ec, n] =
        co_await s->pipe.async_read_some(asio::buffer(room.data(), room.size()), asio::as_tuple(asio::use_awaitable));
    if (n > 0) s->capture.commit(n);
    if (ec) break;  // the writers are gone, or the collection aborted the read
  }
  s->finished.notify();
}

// Waits for the reader at most `bound`, then aborts it; returns what was captured.
template <class Stream>
boost::asio::awaitable<CollectedOutput> collect_output(Stream& s, std::chrono::milliseconds bound) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  if (!s.finished.is_set()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    auto expire = [&]() -> asio::awaitable<void> { co_await timer.async_wait(asio::as_tuple(asio::use_awaitable)); };
    co_await (s.finished.wait() || expire());
    if (!s.finished.is_set()) {
      // A process outside our reach still holds the pipe: stop reading and use what arrived.
      boost::system::error_code ignored;
      s.pipe.close(ignored);
    }
  }
  co_return s.capture.collected();
}

}  // namespace tovek::device::ops::exec_detail
