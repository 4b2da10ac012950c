/*
 * Turns JSON text into a Boost.JSON value tree and writes such trees back as canonical text.
 * parse_strict runs Boost's event parser over the whole input with TreeBuilder as its handler,
 * which keeps a stack of open containers, attaches each finished value to the innermost one and
 * hands over the root at the end. In the other direction canonical_json walks a tree recursively
 * and sorts object keys, while append_quoted and format_double fix the layout of strings and
 * doubles. A finite double is written with a point or an exponent, so reading it back gives a
 * double again, not an integer.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

namespace tovek::core::json {
namespace {

// True when a JSON number's magnitude is below 1, judged from its text: the decimal exponent of its
// first significant digit is negative. Out of a double's range, that means it underflows, else it
// overflows.
bool too_small(std::string_view number) {
  // Examples: "123e-400" has its first digit at exponent 2, and 2 - 400 is negative, so it is too
  // small; "0.001e400" starts at -3, and -3 + 400 is positive, so it is too large.
  std::size_t i = number.front() == '-' ? 1 : 0;
  std::int64_t first_digit = 0;  // decimal exponent of the first non-zero digit, before the exponent part
  bool seen = false;
  std::int64_t integer_digits = 0;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    if (!seen && number[i] != '0') seen = true;
    if (seen) ++integer_digits;
  }
  if (seen) {
    first_digit = integer_digits - 1;
  } else if (i < number.size() && number[i] == '.') {
    // Places after the point count down from -1, so the 1 in "0.0012" is found at -3.
    std::int64_t place = -1;
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, --place) {
      if (number[i] != '0') {
        first_digit = place;
        seen = true;
        break;
      }
    }
  }
  if (!seen) return true;  // zero
  const std::size_t e = number.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = k < number.size() && number[k] == '-';
    if (k < number.size() && (number[k] == '-' || number[k] == '+')) ++k;
    for (; k < number.size(); ++k) {
      // The cap keeps an exponent of any length from overflowing the integer, while staying far
      // larger than any double's exponent.
      exponent = std::min<std::int64_t>(exponent * 10 + (number[k] - '0'), std::int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  return first_digit + exponent < 0;
}

// Builds the value tree from parser events so that number texts and repeated keys stay visible.
class TreeBuilder {
 public:
  // Boost's parser takes these limits from its handler. The largest size_t puts no practical bound
  // on sizes, so nesting depth is the limit that parse_strict sets.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit TreeBuilder(bool allow_duplicates) : allow_duplicates_(allow_duplicates) {}

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_array_begin(boost::system::error_code&) {
    // The frame collects the elements until the matching end event turns them into one value.
    frames_.push_back(Frame{false, {}, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code& ec) {
    value v(std::move(frames_.back().arr));
    // The frame goes before add runs, so that the top of the stack is then the parent: in [[1]]
    // the inner array lands in the outer one's frame.
    frames_.pop_back();
    return add(std::move(v), ec);
  }
  bool on_object_begin(boost::system::error_code&) {
    frames_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    value v(std::move(frames_.back().obj));
    frames_.pop_back();
    return add(std::move(v), ec);
  }

  // The parser may deliver one string in several pieces; text_ gathers them until on_string brings
  // the last. Keys share this buffer, so both final events must leave it empty.
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    text_.append(s.data(), s.size());
    value v(boost::json::string(text_.data(), text_.size()));
    text_.clear();
    return add(std::move(v), ec);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    frames_.back().key = std::move(text_);
    // A moved-from string has unspecified content, so it is emptied before the next key or string
    // is appended.
    text_.clear();
    return true;
  }

  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view s, boost::system::error_code& ec) {
    number_.append(s.data(), s.size());
    // "-0" is written without fraction or exponent, but only a double can keep its sign.
    const bool negative_zero = i == 0 && !number_.empty() && number_.front() == '-';
    // Text left behind here would become the front of the next number.
    number_.clear();
    if (negative_zero) return add(value(-0.0), ec);
    return add(value(i), ec);
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::system::error_code& ec) {
    // The parser's integer is already exact, so the pieces gathered by on_number_part are only
    // dropped.
    number_.clear();
    (void)s;
    return add(value(u), ec);
  }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
    number_.append(s.data(), s.size());
    // Read again from the text: exact to the last bit, whatever the parser's own conversion did.
    double d = 0;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    bool ok = err == std::errc() && end == number_.data() + number_.size();
    // from_chars reports the same error for too large and too small and leaves d unchanged, so the
    // text has to decide: "1e-400" becomes zero, "1e400" is refused.
    if (err == std::errc::result_out_of_range && end == number_.data() + number_.size() && too_small(number_)) {
      // Below the smallest subnormal: the nearest double is zero, as any JSON reader reads it.
      d = number_.front() == '-' ? -0.0 : 0.0;
      ok = true;
    }
    number_.clear();
    if (!ok) {
      // parse_strict reports this to its caller as "invalid_json".
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    return add(value(d), ec);
  }
  bool on_bool(bool b, boost::system::error_code& ec) { return add(value(b), ec); }
  bool on_null(boost::system::error_code& ec) { return add(value(nullptr), ec); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return false; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return false; }

  bool duplicate() const { return duplicate_; }
  // Moves the tree out, so it is meant to be called once, after the parser is done.
  value take_root() { return std::move(root_); }

 private:
  // One open container. is_object tells whether arr or obj is being filled; key is the name that
  // the next finished value of an object will get.
  struct Frame {
    bool is_object;
    array arr;
    object obj;
    std::string key;
  };

  // Receives every finished value, scalar or container. With no container open the value is the
  // document's root; otherwise it joins the innermost one.
  bool add(value v, boost::system::error_code& ec) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_.back();
    if (!top.is_object) {
      top.arr.push_back(std::move(v));
      return true;
    }
    if (value* existing = top.obj.if_contains(top.key)) {
      if (!allow_duplicates_) {
        duplicate_ = true;
        // The error code only stops the parser; the flag is what lets parse_strict tell a
        // duplicate from bad syntax.
        ec = boost::json::error::syntax;
        return false;
      }
      *existing = std::move(v);
      return true;
    }
    top.obj.emplace(top.key, std::move(v));
    return true;
  }

  bool allow_duplicates_;
  bool duplicate_ = false;
  std::vector<Frame> frames_;
  std::string text_;
  std::string number_;
  value root_;
};

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall into the
    // control-character branch below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Appends to one shared buffer and calls itself once per nested value, so stack use grows with the
// depth of the tree.
void append_canonical(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.append("null"); return;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); return;
    case boost::json::kind::int64: out.append(std::to_string(v.get_int64())); return;
    case boost::json::kind::uint64: out.append(std::to_string(v.get_uint64())); return;
    case boost::json::kind::double_: out.append(format_double(v.get_double())); return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      append_quoted(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(out, e);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Pointers are sorted instead of the members, which leaves the caller's object in its own
      // order and copies no values.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // string_view compares as unsigned bytes, which is the UTF-8 byte order.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
        return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
      });
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, std::string_view(kv->key().data(), kv->key().size()));
        out.push_back(':');
        append_canonical(out, kv->value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::expected<value, ParseError> parse_strict(std::string_view text, const ParseOptions& options) {
  boost::json::parse_options opts;
  opts.max_depth = options.max_depth;
  opts.allow_comments = false;
  opts.allow_trailing_commas = false;
  opts.allow_invalid_utf8 = false;
  boost::json::basic_parser<TreeBuilder> parser(opts, options.allow_duplicate_members);
  boost::system::error_code ec;
  // The first argument says that no more input follows, so a text that ends in the middle of a
  // value is an error instead of a pause.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Checked first because a duplicate also sets ec, which the last test would report as
  // "invalid_json".
  if (parser.handler().duplicate()) return std::unexpected(ParseError{"duplicate_member"});
  if (ec == boost::json::error::too_deep) return std::unexpected(ParseError{"too_deep"});
  // Boost stops after one complete value, so unused bytes mean that something other than white
  // space follows it.
  if (ec || used != text.size() || !parser.done()) return std::unexpected(ParseError{"invalid_json"});
  return parser.handler().take_root();
}

std::string canonical_json(const value& v) {
  std::string out;
  append_canonical(out, v);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string format_double(double d) {
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits come from to_chars; only the layout is ours.
  char buf[64];
  // Scientific form gives one digit, an optional fraction and an exponent, which are taken apart
  // below: 123.45 comes as "1.2345e+02", giving digits "12345" and exponent 2.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  const int p = exponent + 1;  // value = 0.digits x 10^p
  // Whole numbers of up to 16 digits: 100 has digits "1" and p = 3, so two zeros are added to make
  // "100.0".
  if (n <= p && p <= 16) {
    out.append(digits).append(static_cast<std::size_t>(p - n), '0').append(".0");
  } else if (0 < p && p <= 16) {
    // The point falls inside the digits: "12345" with p = 3 becomes "123.45".
    out.append(digits, 0, static_cast<std::size_t>(p)).push_back('.');
    out.append(digits, static_cast<std::size_t>(p));
  } else if (-5 < p && p <= 0) {
    // Small fractions down to p = -4: 0.00001 has digits "1" and gets four zeros after the point.
    out.append("0.").append(static_cast<std::size_t>(-p), '0').append(digits);
  } else {
    // Everything else takes an exponent: 1e16 has p = 17 and becomes "1e16"; 1.5e-6 has p = -5 and
    // becomes "1.5e-6".
    out.push_back(digits[0]);
    if (n > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.append(std::to_string(p - 1));
  }
  return out;
}

// The result points into obj and is null when the key is missing.
const value* find(const object& obj, std::string_view key) { return obj.if_contains(key); }

const string* find_string(const object& obj, std::string_view key) {
  const value* v = obj.if_contains(key);
  return v ? v->if_string() : nullptr;
}

}  // namespace tovek::core::json
