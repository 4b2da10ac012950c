// The page bridge's checks on what a page sends. Five kinds of input, chosen by the first byte:
//  0: a command's argument body: on success the arguments are exactly the command's keys with the
//     declared types and the given values; a "notify" built from them is clean and bounded;
//  1: notification text cleaning: UTF-8 out, at most `limit` characters, no control character but
//     the line feed, no white space at either end, and cleaning again changes nothing;
//  2: markup escaping: no markup character survives and unescaping gives the text back;
//  3: a channel URI: a command name comes out only for tovek-ipc://localhost/<name>, and reads back;
//  4: caller facts: a caller is admitted only as a POST of the application origin, written exactly as
//     the origin serialises, carrying the invoke key, with a JSON body, from the main window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "policy/app_paths.h"
#include "shell/bridge/access.h"
#include "shell/bridge/commands.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_request.h"
#include "url/url.h"
#include "fuzz_check.h"

namespace {

namespace bridge = tovek::shell::bridge;
namespace json = boost::json;
namespace url = tovek::url;

constexpr std::string_view kInvokeKey = "0123456789abcdef0123456789abcdef";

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
  for (const bridge::ArgSpec& spec : command.args) {
    const json::value* v = args->if_contains(spec.key);
    check(v != nullptr);
    const json::value* sent = given->get_object().if_contains(spec.key);
    switch (spec.type) {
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

void channel_uri(std::string_view text) {
  const auto name = bridge::command_from_uri(text);
  if (!name) return;
  check(!name->empty() && name->find('/') == std::string::npos);
  const auto parsed = url::parse(text);
  check(parsed && parsed->scheme() == bridge::kIpcScheme && parsed->hostname() == "localhost");
  check(bridge::command_from_uri("tovek-ipc://localhost/" + *name) == name);
}

// Window, method, Origin header, invoke header and content type, one per line.
void caller(std::string_view input) {
  static const bridge::PermissionSet permissions(app_url().origin(), "linux", std::string(kInvokeKey));
  std::string_view fields[5];
  for (auto& field : fields) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    field = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const bridge::CallerFacts facts{fields[0], fields[1], fields[2], fields[3], fields[4]};
  if (!permissions.admits_caller(facts)) return;
  check(fields[0] == "main" && fields[1] == "POST" && fields[2] == permissions.origin_text() &&
        fields[3] == kInvokeKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 5) {
    case 0: arguments(rest); break;
    case 1: cleaning(rest); break;
    case 2: markup(rest); break;
    case 3: channel_uri(rest); break;
    default: caller(rest); break;
  }
  return 0;
}
