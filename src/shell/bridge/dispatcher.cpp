#include "shell/bridge/dispatcher.h"

#include <atomic>
#include <utility>

#include "core/json.h"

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

std::string unknown_command_text(std::string_view command) { return "unknown_command: " + std::string(command); }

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

Dispatcher::Dispatcher(PermissionSet permissions) : permissions_(std::move(permissions)) {}

void Dispatcher::on(std::string_view command, Handler handler) {
  handlers_.insert_or_assign(std::string(command), std::move(handler));
}

void Dispatcher::dispatch(const PageCall& call, std::function<void(CommandResult)> respond) const {
  if (!permissions_.admits_caller(call.caller)) {
    respond(std::unexpected(not_allowed_text(call.command)));
    return;
  }
  const CommandSpec* command = find_registered_command(call.command);
  const auto handler = handlers_.find(call.command);
  if (!command || handler == handlers_.end()) {
    respond(std::unexpected(unknown_command_text(call.command)));
    return;
  }
  if (!permissions_.admits_command(call.caller, command->name)) {
    respond(std::unexpected(not_allowed_text(call.command)));
    return;
  }
  auto args = check_arguments(*command, call.args_json);
  if (!args) {
    respond(std::unexpected(std::move(args.error())));
    return;
  }
  Reply reply(std::move(respond));
  try {
    handler->second(*args, reply);
  } catch (...) {
    reply(std::unexpected(std::string("worker_failed")));
  }
}

}  // namespace tovek::shell::bridge
