// Strict JSON reading into Boost.JSON's ordered value model, and the canonical compact form.
//
// Numbers are classified by their text: written without fraction and exponent and within the signed or
// unsigned 64-bit range they are integers (int64, or uint64 above the int64 range); every other number,
// and "-0", is a double read exactly from its text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tovek::core::json {

using boost::json::array;
using boost::json::object;
using boost::json::string;
using boost::json::value;

struct ParseOptions {
  // Objects that repeat a key fail with "duplicate_member" unless this is set (then the last one wins).
  bool allow_duplicate_members = false;
  // Nesting bound; deeper input fails with "too_deep".
  std::size_t max_depth = 128;
};

// Failure codes: "invalid_json", "duplicate_member", "too_deep".
struct ParseError {
  std::string code;
};

// Exactly one JSON value with optional white space around it; anything else fails.
std::expected<value, ParseError> parse_strict(std::string_view text, const ParseOptions& options = {});

// Compact form with object keys in bytewise UTF-8 order and the canonical escapes and number layout.
std::string canonical_json(const value& v);

// A JSON string literal (quotes included) with the canonical escapes.
std::string quote(std::string_view text);

// The shortest round-trip layout of a double in the canonical form ("100.0", "1e16", "1.5e-6", "-0.0").
std::string format_double(double d);

// Look-up helpers for checked reading of untrusted objects.
const value* find(const object& obj, std::string_view key);
// The text member, or nullptr when missing or not a string.
const string* find_string(const object& obj, std::string_view key);

}  // namespace tovek::core::json
