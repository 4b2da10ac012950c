// The strict JSON reader and the canonical form. For every input the reader accepts:
//  - the canonical text reads back to a value equal to the first one;
//  - the canonical form of that value is the same text (a fixed point);
//  - a second reading with duplicates allowed gives the same value.
// And for every input taken as a plain string: quoting it and reading it back gives the string, when
// it is UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "fuzz_check.h"

namespace {

namespace json = tovek::core::json;

using tovek::fuzz::check;

// Equality that also tells the number kinds and the sign of zero apart: the canonical form keeps both.
bool same(const json::value& a, const json::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case boost::json::kind::double_: {
      const double x = a.get_double();
      const double y = b.get_double();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case boost::json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i])) return false;
      }
      return true;
    }
    case boost::json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (const auto& member : x) {
        const json::value* other = y.if_contains(member.key());
        if (other == nullptr || !same(member.value(), *other)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto parsed = json::parse_strict(input);
  if (parsed) {
    const std::string canonical = json::canonical_json(*parsed);
    const auto again = json::parse_strict(canonical);
    check(again.has_value());
    check(same(*parsed, *again));
    check(json::canonical_json(*again) == canonical);
    // A text the strict reader takes has no repeated member, so allowing them changes nothing.
    const auto lenient = json::parse_strict(input, json::ParseOptions{.allow_duplicate_members = true});
    check(lenient.has_value() && same(*parsed, *lenient));
  } else {
    check(parsed.error().code == "invalid_json" || parsed.error().code == "duplicate_member" ||
          parsed.error().code == "too_deep");
  }

  const std::string quoted = json::quote(input);
  const auto read_back = json::parse_strict(quoted);
  if (tovek::core::utf8::is_valid(input)) {
    check(read_back && read_back->is_string() && read_back->get_string() == input);
  } else {
    check(!read_back);
  }
  return 0;
}
