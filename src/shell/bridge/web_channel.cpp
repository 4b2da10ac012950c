/*
 * Carries calls from the page to the dispatcher and the answers back. serve_channel injects the
 * composed script and registers the handler; each message then reaches on_call, which reads its
 * members, dispatches them and passes the outcome through an Answer to the UI thread. One Channel
 * serves every call of a content manager, while each call has an Answer of its own that holds
 * references on the WebKit objects until the reply is out.
 */
#include "shell/bridge/web_channel.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "bridge_assets.h"
#include "core/json.h"
#include "core/text.h"
#include "shell/base/ui_thread.h"
#include "shell/bridge/page_script.h"

namespace tovek::shell::bridge {
namespace {

struct Channel {
  std::shared_ptr<const Dispatcher> dispatcher;
  std::string window_label;
};

// Yields nullopt for a missing member and for one of another type: nothing is converted, so a
// number 5 does not become the text "5".
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (member != nullptr && jsc_value_is_string(member)) {
    g_autofree gchar* value = jsc_value_to_string(member);
    if (value != nullptr) text = value;
  }
  return text;
}

// The answer the channel script unpacks: [true, result] or [false, refusal text].
std::string outcome_text(const CommandResult& result) {
  boost::json::array outcome;
  if (result) {
    outcome = {true, *result};
  } else {
    outcome = {false, boost::json::string(result.error())};
  }
  return boost::json::serialize(outcome);
}

struct Answer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

gboolean answer_on_ui_thread(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // A NUL inside the result cannot cut this C string short, because the JSON serializer writes it
  // as an escape.
  g_autoptr(JSCValue) value = jsc_value_new_string(answer->context, answer->text.c_str());
  webkit_script_message_reply_return_value(answer->reply, value);
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  webkit_script_message_reply_unref(answer->reply);
  g_object_unref(answer->context);
  delete answer;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const auto* channel = static_cast<const Channel*>(data);
  // Takes its own references because the answer may come after on_call has returned. free_answer
  // releases them, so `deliver` must run exactly once per call: a second run could touch a freed
  // Answer, and no run at all would leak it.
  auto* answer =
      new Answer{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
  auto deliver = [answer](CommandResult result) {
    answer->text = outcome_text(result);
    // Bodies may answer from any thread; the reply goes back on the UI thread.
    invoke_on_ui_thread(answer_on_ui_thread, answer, free_answer);
  };

  std::optional<std::string> origin, command, args;
  if (jsc_value_is_object(message)) {
    origin = string_member(message, "origin");
    command = string_member(message, "command");
    args = string_member(message, "args");
  }
  // A message without a string command or args is refused here; a missing origin is not, and goes
  // to the dispatcher as nullopt.
  if (!command || !args) {
    deliver(std::unexpected(not_allowed_text(command.value_or(""))));
    return TRUE;
  }
  std::optional<std::string_view> origin_view;
  if (origin) origin_view = *origin;
  channel->dispatcher->dispatch(PageCall{CallerFacts{channel->window_label, origin_view}, *command, *args},
                                std::move(deliver));
  return TRUE;
}

}  // namespace

std::string compose_channel_script(const url::Origin& app_origin) {
  std::string out(channel_script_js());
  core::replace_all(out, "\"__TOVEK_ORIGIN__\"", origin_literal(app_origin));
  core::replace_all(out, "\"__TOVEK_HANDLER__\"", core::json::quote(kChannelHandler));
  return out;
}

void serve_channel(WebKitUserContentManager* user_content, const url::Origin& app_origin, std::string_view window_label,
                   std::shared_ptr<const Dispatcher> dispatcher) {
  const std::string handler(kChannelHandler);
  const std::string world(kChannelWorld);
  const std::string script = compose_channel_script(app_origin);
  // No URL lists are given, so the script is injected whatever the page's address; the origin
  // check is the script's own.
  WebKitUserScript* user_script =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(user_content, user_script);
  webkit_user_script_unref(user_script);

  // Kept for the life of the process: the content manager calls back into it for as long as it exists.
  auto* channel = new Channel{std::move(dispatcher), std::string(window_label)};
  webkit_user_content_manager_register_script_message_handler_with_reply(user_content, handler.c_str(), world.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(user_content, signal.c_str(), G_CALLBACK(on_call), channel);
}

}  // namespace tovek::shell::bridge
