// The user-agent marking that lets the application tell it runs in the desktop program.
#pragma once

#include <string>
#include <string_view>

namespace tovek::shell {

// The platform name pages see, and the user-agent token built from it.
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kUserAgentToken = "TovekDesktop/linux";

// `agent` with `token` appended after one space, unless one of its white-space separated words is
// already exactly the token; the token alone for an empty agent.
std::string marked_user_agent(std::string_view agent, std::string_view token);

}  // namespace tovek::shell
