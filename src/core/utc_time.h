// Wall-clock times written as text: the RFC 3339 form of records and the compact form of file names.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::core {

// "2025-01-02T03:04:05.678Z": UTC, milliseconds, always 24 characters for years 0 to 9999.
std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time);

// The reverse of rfc3339_utc_ms for exactly that layout; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_utc_ms(std::string_view text);

// "20250102T030405Z": UTC to the second, sortable by name and safe in file names on every system.
std::string compact_utc(std::chrono::system_clock::time_point time);

// "2025-01-02 04:04:05" in the computer's time zone, for people reading a table.
std::string local_time_text(std::chrono::system_clock::time_point time);

}  // namespace tovek::core
