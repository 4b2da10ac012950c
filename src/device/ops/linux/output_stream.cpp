#include "device/ops/linux/output_stream.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovek::device::ops::exec_detail {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

Event::Event(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

void Event::notify() {
  set_ = true;
  timer_.cancel();
}

asio::awaitable<void> Event::wait() {
  while (!set_) {
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec && !set_) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }
}

OutputStream::OutputStream(const asio::any_io_executor& ex, int fd) : pipe(ex), finished(ex) {
  if (fd >= 0) {
    pipe.assign(fd);
  } else {
    finished.notify();
  }
}

asio::awaitable<void> read_output(std::shared_ptr<OutputStream> s) {
  std::array<char, 8192> buffer;
  while (s->pipe.is_open()) {
    auto [ec, n] = co_await s->pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) s->capture.push(std::string_view(buffer.data(), n));
    if (ec) break;
  }
  s->finished.notify();
}

asio::awaitable<CollectedOutput> collect_output(OutputStream& s, std::chrono::milliseconds bound) {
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
