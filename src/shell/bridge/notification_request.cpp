#include "shell/bridge/notification_request.h"

#include <vector>

#include "core/json.h"

namespace tovek::shell::bridge {
namespace {

// Decodes one scalar value at text[i], advancing i; invalid sequences give U+FFFD and advance by one.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::string_view> text_member(const boost::json::object& args, std::string_view key) {
  const auto* s = core::json::find_string(args, key);
  if (!s) return std::nullopt;
  return std::string_view(s->data(), s->size());
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size() && chars.size() < limit;) {
    char32_t c = next_scalar(text, i);
    if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) c = ' ';
    chars.push_back(c);
  }
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) append_utf8(out, chars[k]);
  return out;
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
