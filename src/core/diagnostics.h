// Diagnostic lines on standard error: "tovek: " + message + line feed, one complete line per call.
// Never pass a secret.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tovek::core {

// Writes "tovek: <message>\n" as one write. Safe from any thread; silently dropped when no standard
// error is attached.
void diag(std::string_view message);

// Replaces each "{}" in `pattern`, left to right, with the next value; extra "{}" stay as they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// Shorthand for diag(fill(pattern, values)).
void diag(std::string_view pattern, std::initializer_list<std::string_view> values);

// Test seam: while set, every line (without prefix and line feed) goes to the sink instead of stderr.
// Pass an empty function to restore standard error.
void set_diagnostics_sink(std::function<void(std::string_view message)> sink);

}  // namespace tovek::core
