// The host side of the page channel: one dispatcher that applies the permission set, selects the
// command by its exact name, checks the arguments and runs the command's body.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "shell/bridge/access.h"
#include "shell/bridge/commands.h"

namespace tovek::shell::bridge {

// A command's outcome: a JSON result, or the refusal text the page's promise rejects with.
using CommandResult = std::expected<boost::json::value, std::string>;

// Answers one call, exactly once, from any thread. A reply dropped unanswered (its body lost track of
// it, or threw) answers "worker_failed" so that the page's promise never hangs.
class Reply {
 public:
  explicit Reply(std::function<void(CommandResult)> deliver);
  void operator()(CommandResult result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(const boost::json::object& args, Reply reply)>;

// The three refusals of the channel itself.
std::string unknown_command_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string bad_arguments_text(std::string_view command, std::string_view key, std::string_view problem);

// Checks a call's body against the command's argument shape: one JSON object; keys the command does not
// take are ignored; a missing optional key reads as null. Fails with the bad-arguments text.
std::expected<boost::json::object, std::string> check_arguments(const CommandSpec& command, std::string_view body);

// One call as the channel hands it over: who called, the command name, and the arguments as the page
// sent them (JSON text).
struct PageCall {
  CallerFacts caller;
  std::string_view command;
  std::string_view args_json;
};

class Dispatcher {
 public:
  explicit Dispatcher(PermissionSet permissions);

  // The body of a registered command. Runs on the thread that calls dispatch (the UI thread); it must
  // not block and may reply later from any thread.
  void on(std::string_view command, Handler handler);

  // `respond` receives the answer exactly once, possibly later and on another thread: the result, or
  // the refusal text the page's promise rejects with.
  void dispatch(const PageCall& call, std::function<void(CommandResult)> respond) const;

  const PermissionSet& permissions() const { return permissions_; }

 private:
  PermissionSet permissions_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace tovek::shell::bridge
