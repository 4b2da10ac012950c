// The operator's command-line client: talks to a running devserver over loopback HTTP.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tovek::devserver {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

// One request to 127.0.0.1:port carrying the operator token. The error text says what failed (connect, read).
std::expected<HttpAnswer, std::string> http_call(std::uint16_t port, const std::string& operator_token,
                                                 const std::string& method, const std::string& target,
                                                 const std::string& json_body = {});

}  // namespace tovek::devserver
