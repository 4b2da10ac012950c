#include "device/ops/file_request.h"
#include "device/ops/operations.h"

namespace tovek::device::ops {

OpOutcome read_file(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  try {
    return read_on_this_system(context, args, paths);
  } catch (...) {
    return std::unexpected(OpError{ResponseCode::error, "worker_failed"});
  }
}

OpOutcome write_file(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  try {
    return write_on_this_system(context, args, paths);
  } catch (...) {
    return std::unexpected(OpError{ResponseCode::error, "worker_failed"});
  }
}

OpOutcome read_file(const OpsContext& context, const boost::json::value& args) {
  OpPaths ignored;
  return read_file(context, args, ignored);
}

OpOutcome write_file(const OpsContext& context, const boost::json::value& args) {
  OpPaths ignored;
  return write_file(context, args, ignored);
}

}  // namespace tovek::device::ops
