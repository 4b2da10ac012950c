#include "device/ops/file_request.h"

#include <algorithm>

#include "core/json.h"
#include "core/utf8.h"
#include "device/ops/ops_context.h"
#include "device/ops/text_utf8.h"

namespace tovek::device::ops {

std::expected<ReadRequest, OpError> parse_read_args(const boost::json::value& args) {
  const auto* obj = args.if_object();
  const auto* path = obj ? core::json::find_string(*obj, "path") : nullptr;
  if (!path) return std::unexpected(OpError{ResponseCode::error, "bad_args"});
  ReadRequest request{std::string(path->data(), path->size()), kReadLimit};
  if (const auto* max = core::json::find(*obj, "maxBytes")) {
    if (max->is_uint64()) request.limit = std::min<std::uint64_t>(max->as_uint64(), kReadLimit);
    if (max->is_int64() && max->as_int64() >= 0) {
      request.limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(max->as_int64()), kReadLimit);
    }
  }
  return request;
}

std::expected<std::string, OpError> resolve_allowed(const OpsContext& context, std::string_view requested,
                                                    OpPaths& paths) {
  auto resolved = context.resolve(requested);
  if (!resolved) return std::unexpected(fail(ResponseCode::error, "bad_path"));
  paths.resolved = *resolved;
  if (context.is_denied(*resolved)) return std::unexpected(denied());
  return std::move(*resolved);
}

std::expected<WritePlan, OpError> plan_write(const OpsContext& context, const std::string& resolved, OpPaths& paths,
                                             const PathSystem& system) {
  WritePlan plan;
  std::string parent;
  if (!system.split_last(resolved, parent, plan.name)) return std::unexpected(fail(ResponseCode::error, "bad_path"));

  // Nearest existing ancestor, remembering the missing names below it.
  std::string existing = parent;
  for (;;) {
    auto there = system.exists(existing);
    if (!there) return std::unexpected(there.error());
    if (*there) break;
    std::string up;
    std::string last;
    if (!system.split_last(existing, up, last)) return std::unexpected(fail(ResponseCode::error, "bad_path"));
    plan.missing.push_back(last);
    existing = up;
  }
  std::reverse(plan.missing.begin(), plan.missing.end());
  auto real_ancestor = system.final_path(existing);
  if (!real_ancestor) return std::unexpected(real_ancestor.error());
  plan.real_ancestor = std::move(*real_ancestor);
  plan.planned_parent = plan.real_ancestor;
  for (const auto& folder : plan.missing) plan.planned_parent = system.join(plan.planned_parent, folder);
  plan.planned_target = system.join(plan.planned_parent, plan.name);
  paths.final = plan.planned_target;
  if (context.is_denied(plan.planned_parent) || context.is_denied(plan.planned_target)) {
    return std::unexpected(denied());
  }
  return plan;
}

std::string temporary_name(std::string_view name, std::string_view digits, NameUnits units) {
  const std::size_t fixed = 1 + 1 + digits.size() + 4;  // ".", ".", the digits, ".tmp"
  const std::size_t room = kMaxNameLength > fixed ? kMaxNameLength - fixed : 0;
  std::size_t kept = 0;
  std::size_t used = 0;
  while (kept < name.size()) {
    std::size_t length = core::utf8::sequence_length(name, kept);
    if (length == 0) length = 1;  // a stray byte counts as one
    const std::size_t cost = units == NameUnits::bytes ? length : (length == 4 ? 2 : 1);
    if (used + cost > room) break;
    used += cost;
    kept += length;
  }
  std::string out;
  out.reserve(fixed + kept);
  out.push_back('.');
  out.append(name.substr(0, kept));
  out.push_back('.');
  out.append(digits);
  out.append(".tmp");
  return out;
}

std::expected<WriteRequest, OpError> parse_write_args(const boost::json::value& args) {
  const auto* obj = args.if_object();
  const auto* path = obj ? core::json::find_string(*obj, "path") : nullptr;
  const auto* content = obj ? core::json::find_string(*obj, "content") : nullptr;
  if (!path || !content) return std::unexpected(OpError{ResponseCode::error, "bad_args"});
  if (content->size() > kWriteLimit) return std::unexpected(OpError{ResponseCode::too_large, "too_large"});
  return WriteRequest{std::string(path->data(), path->size()), content};
}

}  // namespace tovek::device::ops
