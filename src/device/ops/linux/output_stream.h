// The reading side of one output pipe of a running command: a reader coroutine filling a capture, and
// the collection step that gives the reader a bounded time to reach the end of the stream.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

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

struct OutputStream {
  // Takes ownership of `fd` (a non-blocking pipe read end); -1 gives a stream without reader.
  OutputStream(const boost::asio::any_io_executor& ex, int fd);
  boost::asio::posix::stream_descriptor pipe;
  OutputCapture capture;
  Event finished;
};

// Reads 8 KiB at a time until end of stream, a read error, or an abort; then sets `finished`.
boost::asio::awaitable<void> read_output(std::shared_ptr<OutputStream> stream);

// Waits for the reader at most `bound`, then aborts it; returns what was captured.
boost::asio::awaitable<CollectedOutput> collect_output(OutputStream& stream, std::chrono::milliseconds bound);

}  // namespace tovek::device::ops::exec_detail
