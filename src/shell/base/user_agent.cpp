/*
 * Adds the token to a user agent once; an agent that already has it comes back unchanged.
 */
#include "shell/base/user_agent.h"

#include "core/utf8.h"

namespace tovek::shell {

std::string marked_user_agent(std::string_view agent, std::string_view token) {
  if (core::utf8::has_word(agent, token)) return std::string(agent);
  // Without this case an empty agent would give the token a leading space.
  if (agent.empty()) return std::string(token);
  std::string out(agent);
  out += ' ';
  out += token;
  return out;
}

}  // namespace tovek::shell
