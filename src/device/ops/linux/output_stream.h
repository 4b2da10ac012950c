// The reading side of one output pipe of a running command on Linux: a non-blocking pipe end read on the
// runtime (read_output and collect_output come from output_reader.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "device/ops/output_reader.h"

namespace tovek::device::ops::exec_detail {

struct OutputStream {
  // Takes ownership of `fd` (a non-blocking pipe read end); -1 gives a stream without reader.
  OutputStream(const boost::asio::any_io_executor& ex, int fd);
  boost::asio::posix::stream_descriptor pipe;
  OutputCapture capture;
  Event finished;
};

}  // namespace tovek::device::ops::exec_detail
