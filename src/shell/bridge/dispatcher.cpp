#include "shell/bridge/dispatcher.h"

#include <atomic>
#include <utility>

#include <boost/json/serialize.hpp>

#include "core/json.h"
#include "url/url.h"

namespace tovek::shell::bridge {

namespace json = boost::json;

struct Reply::State {
  std::function<void(CommandResult)> deliver;
  std::atomic<bool> answered{false};

  void answer(CommandResult result) {
    if (answered.exchange(true)) return;
    auto d = std::move(deliver);
    d(std::move(result));
  }
  ~State() {
    if (!answered.load()) answer(std::unexpected(std::string("worker_failed")));
  }
};

Reply::Reply(std::function<void(CommandResult)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Reply::operator()(CommandResult result) const { state_->answer(std::move(result)); }

std::string unknown_command_text(std::string_view command) {
  return "unknown_command: " + std::string(command);
}

std::string not_allowed_text(std::string_view command) { return "not_allowed: " + std::string(command); }

std::string bad_arguments_text(std::string_view command, std::string_view key, std::string_view problem) {
  std::string text = "invalid_args: " + std::string(command);
  if (!key.empty()) text += " key " + std::string(key);
  text += ": " + std::string(problem);
  return text;
}

std::expected<json::object, std::string> check_arguments(const CommandSpec& command, std::string_view body) {
  json::object given;
  if (!body.empty()) {
    auto parsed = core::json::parse_strict(body);
    if (!parsed || !parsed->is_object()) {
      return std::unexpected(bad_arguments_text(command.name, "", "arguments must be one JSON object"));
    }
    given = std::move(parsed->as_object());
  }
  json::object args;
  for (const auto& arg : command.args) {
    const json::value* v = core::json::find(given, arg.key);
    switch (arg.type) {
      case ArgType::text:
        if (!v) return std::unexpected(bad_arguments_text(command.name, arg.key, "missing required key"));
        if (!v->is_string()) return std::unexpected(bad_arguments_text(command.name, arg.key, "expected a string"));
        args[arg.key] = *v;
        break;
      case ArgType::text_or_null:
        if (v && !v->is_string() && !v->is_null()) {
          return std::unexpected(bad_arguments_text(command.name, arg.key, "expected a string or null"));
        }
        args[arg.key] = v ? *v : json::value(nullptr);
        break;
      case ArgType::boolean:
        if (!v) return std::unexpected(bad_arguments_text(command.name, arg.key, "missing required key"));
        if (!v->is_bool()) return std::unexpected(bad_arguments_text(command.name, arg.key, "expected a boolean"));
        args[arg.key] = *v;
        break;
    }
  }
  return args;
}

std::optional<std::string> command_from_uri(std::string_view uri) {
  auto parsed = url::parse(uri);
  if (!parsed || parsed->scheme() != kIpcScheme || parsed->hostname() != "localhost") return std::nullopt;
  if (parsed->explicit_port() || parsed->has_credentials() || parsed->query() || parsed->fragment()) {
    return std::nullopt;
  }
  const auto& segments = parsed->path_segments();
  if (segments.size() != 1 || segments[0].empty()) return std::nullopt;
  // Names are plain snake_case; a percent-escape can only make a name that matches nothing, so the
  // segment is compared as written.
  return segments[0];
}

namespace {

IpcResponse refusal(int status, std::string text, std::optional<std::string> allow_origin) {
  return IpcResponse{status, json::serialize(json::value(text)), std::move(allow_origin)};
}

}  // namespace

Dispatcher::Dispatcher(PermissionSet permissions) : permissions_(std::move(permissions)) {}

void Dispatcher::on(std::string_view command, Handler handler) {
  handlers_.insert_or_assign(std::string(command), std::move(handler));
}

void Dispatcher::dispatch(const IpcCall& call, std::function<void(IpcResponse)> respond) const {
  // Callers outside the set get no Access-Control-Allow-Origin, so their page cannot even read the
  // refusal, unless the call came from our own page script on another origin.
  if (!permissions_.admits_caller(call.caller)) {
    respond(refusal(403, not_allowed_text(call.command), permissions_.refusal_reader(call.caller)));
    return;
  }
  const CommandSpec* command = find_registered_command(call.command);
  const auto handler = handlers_.find(call.command);
  if (!command || handler == handlers_.end()) {
    respond(refusal(404, unknown_command_text(call.command), permissions_.origin_text()));
    return;
  }
  if (!permissions_.admits_command(call.caller, command->name)) {
    respond(refusal(403, not_allowed_text(call.command), permissions_.refusal_reader(call.caller)));
    return;
  }
  auto args = check_arguments(*command, call.body);
  if (!args) {
    respond(refusal(400, std::move(args.error()), permissions_.origin_text()));
    return;
  }
  Reply reply([respond = std::move(respond), origin = permissions_.origin_text()](CommandResult result) {
    if (result) {
      respond(IpcResponse{200, json::serialize(*result), origin});
    } else {
      respond(refusal(400, std::move(result.error()), origin));
    }
  });
  try {
    handler->second(*args, reply);
  } catch (...) {
    reply(std::unexpected(std::string("worker_failed")));
  }
}

}  // namespace tovek::shell::bridge
