#include "device/ops/operations.h"

namespace tovek::device::ops {

OpOutcome read_file(const OpsContext&, const boost::json::value&) {
  return std::unexpected(OpError{ResponseCode::error, "io_error"});
}
OpOutcome write_file(const OpsContext&, const boost::json::value&) {
  return std::unexpected(OpError{ResponseCode::error, "io_error"});
}
boost::asio::awaitable<OpOutcome> exec_command(const OpsContext&, const boost::json::value&, CancelSignal&) {
  co_return std::unexpected(OpError{ResponseCode::error, "spawn_failed"});
}

}  // namespace tovek::device::ops
