#include "device/ops/windows/output_stream.h"

#include <array>
#include <atomic>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto.h"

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

bool create_output_pipe(PipePair& pipe) {
  const std::string digits = core::random_hex(8);
  if (digits.size() != 16) return false;
  const std::wstring name = L"\\\\.\\pipe\\tovek-exec-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::wstring(digits.begin(), digits.end());
  HANDLE read = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 8192, 0, nullptr);
  if (read == INVALID_HANDLE_VALUE) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write == INVALID_HANDLE_VALUE) {
    CloseHandle(read);
    return false;
  }
  pipe.read = read;
  pipe.write = write;
  return true;
}

OutputStream::OutputStream(const asio::any_io_executor& ex, HANDLE read_end) : pipe(ex), finished(ex) {
  boost::system::error_code ec;
  if (read_end != INVALID_HANDLE_VALUE) pipe.assign(read_end, ec);
  if (read_end == INVALID_HANDLE_VALUE || ec) {
    if (read_end != INVALID_HANDLE_VALUE && ec) CloseHandle(read_end);
    finished.notify();
  }
}

asio::awaitable<void> read_output(std::shared_ptr<OutputStream> s) {
  std::array<char, 8192> buffer;
  while (s->pipe.is_open()) {
    auto [ec, n] = co_await s->pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) s->capture.push(std::string_view(buffer.data(), n));
    if (ec) break;  // the writers are gone (broken pipe), or the collection aborted the read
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
