#include "shell/bridge/notification_request.h"

#include "core/json.h"
#include "core/utf8.h"

namespace tovek::shell::bridge {
namespace {

std::optional<std::string_view> text_member(const boost::json::object& args, std::string_view key) {
  const auto* s = core::json::find_string(args, key);
  if (!s) return std::nullopt;
  return std::string_view(s->data(), s->size());
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0, count = 0; i < text.size() && count < limit; ++count) {
    // A byte that starts no well-formed sequence is one U+FFFD.
    char32_t c = 0xFFFD;
    if (auto cp = core::utf8::decode(text, i)) {
      c = cp->value;
      i += cp->length;
    } else {
      ++i;
    }
    if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) c = ' ';
    core::utf8::append(c, out);
  }
  return std::string(core::utf8::trim_white_space(out));
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::expected<NotificationRequest, std::string> make_notification_request(const boost::json::object& args,
                                                                          const InAppResolver& resolve) {
  NotificationRequest request;
  request.title = clean_text(text_member(args, "title").value_or(""), kTitleLimit);
  if (request.title.empty()) return std::unexpected(std::string("empty_title"));
  request.body = clean_text(text_member(args, "body").value_or(""), kBodyLimit);
  if (auto tag = text_member(args, "tag")) {
    auto cleaned = clean_text(*tag, kTagLimit);
    if (!cleaned.empty()) request.tag = std::move(cleaned);
  }
  if (resolve) request.url = resolve(text_member(args, "url"));
  return request;
}

std::string toast_sender_identity(std::string_view executable_dir, std::string_view app_id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= executable_dir.size(); ++i) {
    if (i == executable_dir.size() || executable_dir[i] == '\\' || executable_dir[i] == '/') {
      parts.push_back(executable_dir.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::size_t n = parts.size();
  if (n >= 2 && (parts[n - 1] == "debug" || parts[n - 1] == "release") &&
      (parts[n - 2] == "target" || (n >= 3 && parts[n - 3] == "target"))) {
    return std::string(kPowerShellAppId);
  }
  if (app_id.empty()) return std::string(kPowerShellAppId);
  return std::string(app_id);
}

}  // namespace tovek::shell::bridge
