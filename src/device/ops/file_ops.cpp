#include "device/ops/file_request.h"
#include "device/ops/operations.h"

namespace tovek::device::ops {

OpOutcome read_file(const OpsContext& context, const boost::json::value& args) {
  try {
    return read_on_this_system(context, args);
  } catch (...) {
    return std::unexpected(OpError{ResponseCode::error, "worker_failed"});
  }
}

OpOutcome write_file(const OpsContext& context, const boost::json::value& args) {
  try {
    return write_on_this_system(context, args);
  } catch (...) {
    return std::unexpected(OpError{ResponseCode::error, "worker_failed"});
  }
}

}  // namespace tovek::device::ops
