// Host parsing: IPv6 literals, IPv4 in all its number forms, domains (through IDNA) and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tovek::url {

struct ParsedHost {
  HostKind kind = HostKind::none;
  std::string text;  // serialised form
};

// The bytes no host may hold; a domain forbids a few more.
bool is_forbidden_host_byte(unsigned char c);

std::optional<ParsedHost> parse_host_text(std::string_view input, bool is_opaque);

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);

// nullopt means "not an IPv4 address, and a failure" (the caller only asks when the host ends in a number).
std::optional<uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(uint32_t address);
bool ends_in_a_number(std::string_view input);

}  // namespace tovek::url
