// The activity record's line for each request that was answered (the record itself is
// device/activity). Content is never recorded: no file content, no command output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "device/activity/running_requests.h"
#include "device/ops/operations.h"
#include "device/protocol/op_kind.h"
#include "device/protocol/request_checks.h"

namespace tovek::device::protocol {

// What the record needs of a response text once it is handed over.
struct SentResponse {
  std::size_t bytes = 0;
  bool failure = false;  // a failure response, e.g. a success replaced by "too_large"
};
SentResponse sent_response(std::string_view response_text);

// A request that ran: what was asked (for "exec" the command and working folder, for "read" and "write"
// the path as given and as resolved, for "write" the byte count), the outcome, the exit code, the output
// byte counts and the duration. `paths`, of a file operation, are where it looked: the resolved path is
// the one it worked on, links followed, when it got that far. A run that quit, pause, revoke or forget
// cut short (`ended_by`) is recorded as "ended", with what ended it in "endedBy".
void record_answered(std::string_view id, OpKind op, const core::json::value& args, const ops::OpsContext* context,
                     const ops::OpOutcome& outcome, SentResponse sent, std::uint64_t duration_ms,
                     const ops::OpPaths* paths = nullptr, std::optional<activity::EndCause> ended_by = std::nullopt);

// A refusal. One made before the signature held keeps only the id, the op text and the code, because
// the rest is whatever the sender wrote; a later one also keeps what was asked. `op` is the message's
// "op" text, if any.
void record_refused(const RefusedRequest& refused, std::string_view op, const ops::OpsContext* context);

// A signed, checked request turned away because eight are already running.
void record_busy(std::string_view id, OpKind op);

}  // namespace tovek::device::protocol
