#include "device/protocol/request_activity.h"

#include <chrono>

#include "core/utc_time.h"
#include "core/utf8.h"
#include "device/activity/activity_record.h"

namespace tovek::device::protocol {
namespace {

namespace json = core::json;

// An op text nobody vouched for is kept short.
constexpr std::size_t kUnverifiedOpLimit = 64;

json::object start_line(std::string_view id, std::string_view op) {
  json::object line;
  line["time"] = core::rfc3339_utc_ms(std::chrono::system_clock::now());
  line["id"] = id;
  line["op"] = op;
  return line;
}

json::value resolved_or_null(const ops::OpsContext* context, std::string_view path) {
  if (context == nullptr) return nullptr;
  if (auto resolved = context->resolve(path)) return json::value(*resolved);
  return nullptr;
}

void add_asked(json::object& line, OpKind op, const json::value& args, const ops::OpsContext* context,
               const ops::OpPaths* paths = nullptr) {
  const json::object* given = args.if_object();
  if (given == nullptr) return;
  if (op == OpKind::exec) {
    if (const json::string* command = json::find_string(*given, "command")) line["command"] = *command;
    // The folder it runs in: the "cwd" as resolved (as given when it does not resolve), else home.
    const json::string* cwd = json::find_string(*given, "cwd");
    if (cwd != nullptr && !cwd->empty()) {
      json::value resolved = resolved_or_null(context, *cwd);
      line["cwd"] = resolved.is_null() ? json::value(*cwd) : std::move(resolved);
    } else {
      line["cwd"] = context ? json::value(context->home()) : json::value(nullptr);
    }
    return;
  }
  if (const json::string* path = json::find_string(*given, "path")) {
    line["path"] = *path;
    if (paths != nullptr && !paths->final.empty()) {
      line["resolvedPath"] = paths->final;
    } else {
      line["resolvedPath"] = resolved_or_null(context, *path);
    }
  }
  if (op == OpKind::write) {
    if (const json::string* content = json::find_string(*given, "content")) line["bytes"] = content->size();
  }
}

std::size_t text_bytes(const json::object& result, std::string_view key) {
  const json::string* text = json::find_string(result, key);
  return text ? text->size() : 0;
}

void add_result(json::object& line, OpKind op, const json::value& result) {
  const json::object* fields = result.if_object();
  if (fields == nullptr) return;
  if (op == OpKind::exec) {
    const json::value* exit_code = json::find(*fields, "exitCode");
    line["exitCode"] = exit_code ? *exit_code : json::value(nullptr);
    line["stdoutBytes"] = text_bytes(*fields, "stdout");
    line["stderrBytes"] = text_bytes(*fields, "stderr");
  } else if (op == OpKind::read) {
    if (const json::value* bytes = json::find(*fields, "bytes")) line["bytes"] = *bytes;
  }
}

}  // namespace

SentResponse sent_response(std::string_view response_text) {
  // Canonical JSON puts "code" first in failures and "id" first in successes.
  return SentResponse{response_text.size(), response_text.starts_with("{\"code\":")};
}

void record_answered(std::string_view id, OpKind op, const json::value& args, const ops::OpsContext* context,
                     const ops::OpOutcome& outcome, SentResponse sent, std::uint64_t duration_ms,
                     const ops::OpPaths* paths, std::optional<activity::EndCause> ended_by) {
  try {
    json::object line = start_line(id, op_text(op));
    add_asked(line, op, args, context, paths);
    if (!outcome && ended_by && outcome.error().message == ops::kCancelledMessage) {
      line["outcome"] = "ended";
      line["endedBy"] = end_cause_text(*ended_by);
      line["code"] = ops::to_text(outcome.error().code);
      line["message"] = outcome.error().message;
    } else if (!outcome) {
      line["outcome"] = "failed";
      line["code"] = ops::to_text(outcome.error().code);
      line["message"] = outcome.error().message;
    } else if (sent.failure) {
      // It ran, but its answer was too large to send.
      line["outcome"] = "failed";
      line["code"] = "too_large";
      line["message"] = "result_too_large";
    } else {
      line["outcome"] = "ok";
    }
    if (outcome) add_result(line, op, *outcome);
    line["responseBytes"] = sent.bytes;
    line["durationMs"] = duration_ms;
    activity::record(std::move(line));
  } catch (...) {
    // Out of memory: the record loses this line, the request is answered all the same.
  }
}

void record_refused(const RefusedRequest& refused, std::string_view op, const ops::OpsContext* context) {
  try {
    if (!refused.signature_checked) {
      json::object line = start_line(refused.id, core::utf8::first_code_points(op, kUnverifiedOpLimit));
      line["outcome"] = "refused";
      line["code"] = ops::to_text(refused.code);
      activity::record(std::move(line));
      return;
    }
    json::object line = start_line(refused.id, op);
    if (auto kind = parse_op_kind(op)) add_asked(line, *kind, refused.args, context);
    line["outcome"] = "refused";
    line["code"] = ops::to_text(refused.code);
    line["message"] = refused.message;
    activity::record(std::move(line));
  } catch (...) {
  }
}

void record_busy(std::string_view id, OpKind op) {
  try {
    json::object line = start_line(id, op_text(op));
    line["outcome"] = "refused";
    line["code"] = "error";
    line["message"] = "busy";
    activity::record(std::move(line));
  } catch (...) {
  }
}

}  // namespace tovek::device::protocol
