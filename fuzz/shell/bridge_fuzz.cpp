// The page bridge's checks on what a page sends. Five kinds of input, chosen by the first byte:
//  0: a command's argument body: on success the arguments are exactly the command's keys with the
//     declared types and the given values; a "notify" built from them is clean and bounded;
//  1: notification text cleaning: UTF-8 out, at most `limit` characters, no control character but
//     the line feed, no white space at either end, and cleaning again changes nothing;
//  2: markup escaping: no markup character survives and unescaping gives the text back;
//  3: caller facts: a caller is admitted only from the main window and a document of the application
//     origin, written exactly as that origin serialises;
//  4: a whole call through the dispatcher: exactly one answer, and a command body runs only for an
//     admitted caller, a registered command and arguments that pass the checks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "policy/app_paths.h"
#include "shell/bridge/access.h"
#include "shell/bridge/commands.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_request.h"
#include "url/url.h"

namespace {

namespace bridge = tovek::shell::bridge;
namespace json = boost::json;
namespace url = tovek::url;

using tovek::fuzz::check;

const url::Url& app_url() {
  static const url::Url app = *url::parse("https://app.tovek.com/");
  return app;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar values of valid UTF-8.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

void check_clean(std::string_view cleaned, std::size_t limit) {
  check(tovek::core::utf8::is_valid(cleaned));
  const std::u32string chars = scalars(cleaned);
  check(chars.size() <= limit);
  for (char32_t c : chars) check(!((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)));
  if (!chars.empty()) check(!is_white_space(chars.front()) && !is_white_space(chars.back()));
  check(bridge::clean_text(cleaned, limit) == cleaned);
}

// The first byte picks the command, the rest is the body.
void arguments(std::string_view input) {
  if (input.empty()) return;
  const auto commands = bridge::declared_commands();
  const bridge::CommandSpec& command = commands[static_cast<unsigned char>(input[0]) % commands.size()];
  const std::string body(input.substr(1));
  const auto args = bridge::check_arguments(command, body);
  if (!args) {
    check(args.error().starts_with("invalid_args: " + std::string(command.name)));
    return;
  }
  const auto given = tovek::core::json::parse_strict(body.empty() ? "{}" : body);
  check(given && given->is_object());
  check(args->size() == command.args.size());
  for (const bridge::ArgSpec& arg : command.args) {
    const json::value* v = args->if_contains(arg.key);
    check(v != nullptr);
    const json::value* sent = given->get_object().if_contains(arg.key);
    switch (arg.type) {
      case bridge::ArgType::text: check(v->is_string() && sent && *sent == *v); break;
      case bridge::ArgType::boolean: check(v->is_bool() && sent && *sent == *v); break;
      case bridge::ArgType::text_or_null:
        check(v->is_string() || v->is_null());
        check(sent ? *sent == *v : v->is_null());
        break;
    }
  }
  if (command.name != "notify") return;
  const auto request = bridge::make_notification_request(*args, [](std::optional<std::string_view> text) {
    auto page = tovek::policy::resolve_in_app_target(app_url(), text);
    return page ? std::optional<std::string>(page->href()) : std::nullopt;
  });
  if (!request) {
    check(request.error() == "empty_title");
    return;
  }
  check(!request->title.empty());
  check_clean(request->title, bridge::kTitleLimit);
  check_clean(request->body, bridge::kBodyLimit);
  if (request->tag) {
    check(!request->tag->empty());
    check_clean(*request->tag, bridge::kTagLimit);
  }
  if (request->url) {
    const auto page = url::parse(*request->url);
    check(page && page->origin().same_origin(app_url().origin()));
  }
}

// The first byte picks the limit (up to 765), the rest is the text.
void cleaning(std::string_view input) {
  if (input.empty()) return;
  const std::size_t limit = static_cast<unsigned char>(input[0]) * 3;
  check_clean(bridge::clean_text(input.substr(1), limit), limit);
}

std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        known = true;
        break;
      }
    }
    check(known);
  }
  return out;
}

void markup(std::string_view text) {
  const std::string escaped = bridge::escape_markup(text);
  check(escaped.find_first_of("<>\"'") == std::string::npos);
  check(unescape(escaped) == text);
}

// Splits the input at line feeds into `n` fields (the last one takes the rest).
template <std::size_t n>
std::array<std::string_view, n> fields(std::string_view input) {
  std::array<std::string_view, n> out{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = i + 1 == n ? input.size() : std::min(input.find('\n'), input.size());
    out[i] = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  return out;
}

const bridge::PermissionSet& permissions() {
  static const bridge::PermissionSet set(app_url().origin(), "linux");
  return set;
}

// Window and the calling document's origin, one per line.
void caller(std::string_view input) {
  const auto [window, origin] = fields<2>(input);
  if (!permissions().admits_caller(bridge::CallerFacts{window, origin})) return;
  check(window == "main" && origin == permissions().origin_text());
}

// Window, origin, command and arguments, one per line, through the dispatcher: exactly one answer;
// a command body runs only for an admitted caller, a registered command and checked arguments.
void call(std::string_view input) {
  const auto [window, origin, command, args] = fields<4>(input);
  bridge::Dispatcher dispatcher(permissions());
  int bodies = 0;
  for (const bridge::CommandSpec& declared : bridge::declared_commands()) {
    if (!declared.registered) continue;
    dispatcher.on(declared.name, [&bodies](const json::object&, bridge::Reply reply) {
      ++bodies;
      reply(json::value(nullptr));
    });
  }
  int answers = 0;
  bridge::CommandResult answer;
  const bridge::CallerFacts facts{window, origin};
  dispatcher.dispatch(bridge::PageCall{facts, command, args}, [&](bridge::CommandResult result) {
    ++answers;
    answer = std::move(result);
  });
  check(answers == 1);
  const bridge::CommandSpec* known = bridge::find_registered_command(command);
  const bool runs =
      known && permissions().admits_command(facts, command) && bridge::check_arguments(*known, args).has_value();
  check(bodies == (runs ? 1 : 0));
  check(answer.has_value() == runs);
  if (!answer) {
    const std::string& text = answer.error();
    check(text.starts_with("not_allowed: ") || text.starts_with("unknown_command: ") ||
          text.starts_with("invalid_args: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 5) {
    case 0: arguments(rest); break;
    case 1: cleaning(rest); break;
    case 2: markup(rest); break;
    case 3: caller(rest); break;
    default: call(rest); break;
  }
  return 0;
}
