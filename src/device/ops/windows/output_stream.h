// The reading side of one output pipe of a running command on Windows: an overlapped named-pipe end read
// on the runtime, a reader coroutine filling a capture, and the bounded collection step.
#pragma once

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/windows/stream_handle.hpp>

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

// A pipe whose reading end is opened for overlapped I/O (anonymous pipes cannot be) and whose writing end
// is inheritable for the child. Named at random, first instance only, local clients only.
struct PipePair {
  HANDLE read = INVALID_HANDLE_VALUE;
  HANDLE write = INVALID_HANDLE_VALUE;
};
bool create_output_pipe(PipePair& pipe);

struct OutputStream {
  // Takes ownership of `read_end`; INVALID_HANDLE_VALUE gives a stream without reader.
  OutputStream(const boost::asio::any_io_executor& ex, HANDLE read_end);
  boost::asio::windows::stream_handle pipe;
  OutputCapture capture;
  Event finished;
};

// Reads 8 KiB at a time until end of stream, a read error, or an abort; then sets `finished`.
boost::asio::awaitable<void> read_output(std::shared_ptr<OutputStream> stream);

// Waits for the reader at most `bound`, then aborts it; returns what was captured.
boost::asio::awaitable<CollectedOutput> collect_output(OutputStream& stream, std::chrono::milliseconds bound);

}  // namespace tovek::device::ops::exec_detail
