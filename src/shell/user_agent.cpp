#include "shell/user_agent.h"

#include <glib.h>

namespace tovek::shell {
namespace {

// Splits at any Unicode white space; invalid UTF-8 bytes count as word characters.
bool has_word(std::string_view text, std::string_view word) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  const char* word_start = p;
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    const char* next = (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) ? p + 1
                                                                                            : g_utf8_next_char(p);
    const bool space = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) &&
                       (g_unichar_isspace(c) || c == 0x85 || c == 0x1680 || c == 0x2028 || c == 0x2029);
    if (space) {
      if (std::string_view(word_start, p - word_start) == word) return true;
      word_start = next;
    }
    p = next;
  }
  return std::string_view(word_start, end - word_start) == word;
}

}  // namespace

std::string marked_user_agent(std::string_view agent, std::string_view token) {
  if (has_word(agent, token)) return std::string(agent);
  if (agent.empty()) return std::string(token);
  std::string out(agent);
  out += ' ';
  out += token;
  return out;
}

}  // namespace tovek::shell
