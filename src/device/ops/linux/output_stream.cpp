#include "device/ops/linux/output_stream.h"

namespace tovek::device::ops::exec_detail {

namespace asio = boost::asio;

OutputStream::OutputStream(const asio::any_io_executor& ex, int fd) : pipe(ex), finished(ex) {
  if (fd >= 0) {
    pipe.assign(fd);
  } else {
    finished.notify();
  }
}

}  // namespace tovek::device::ops::exec_detail
