// The reading side of one output pipe of a running command on Windows: an overlapped named-pipe end read
// on the runtime (read_output and collect_output come from output_reader.h).
#pragma once

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include "device/ops/output_reader.h"

namespace tovek::device::ops::exec_detail {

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

}  // namespace tovek::device::ops::exec_detail
