#include "core/json.h"

#include <gtest/gtest.h>

namespace tovek::core::json {
namespace {

std::string canon(std::string_view text) {
  auto v = parse_strict(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? canonical_json(*v) : std::string("<invalid>");
}

TEST(CanonicalJson, NumbersFollowTheirWrittenForm) {
  struct Case {
    const char* written;
    const char* canonical;
  };
  const Case cases[] = {
      {"100", "100"},
      {"1e2", "100.0"},
      {"2.0", "2.0"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"12.340", "12.34"},
      {"0.001234", "0.001234"},
      {"0.0000015", "1.5e-6"},
      {"-0", "-0.0"},
      {"0", "0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},   // uint64 max stays an integer
      {"-9223372036854775808", "-9223372036854775808"},   // int64 min stays an integer
      {"18446744073709551616", "1.8446744073709552e19"},  // past uint64: a float
      {"123456789012345678", "123456789012345678"},
      {"1.5", "1.5"},
      {"-1.5e300", "-1.5e300"},
      {"1e-5", "0.00001"},
      {"1e-6", "1e-6"},
      {"1234567890123456.5", "1234567890123456.5"},
      {"0.1", "0.1"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"1.7e12", "1700000000000.0"},
      // Below the smallest subnormal: the nearest double, zero with the sign written.
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"2.4e-324", "0.0"},
      {"2.5e-324", "5e-324"},
      {"123.5e-400", "0.0"},
      {"0.00001e-320", "0.0"},
      {"1e-5000", "0.0"},
      {"1e-310", "1e-310"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.written), c.canonical) << c.written;
}

TEST(CanonicalJson, StringEscapes) {
  EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(quote(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
  EXPECT_EQ(quote("\x7f/é€😀"), "\"\x7f/é€😀\"");
  // Escapes in the input are decoded, then written canonically.
  EXPECT_EQ(canon(R"("\u0041\/\u00e9\ud83d\ude00\u000b")"), "\"A/é😀\\u000b\"");
}

TEST(CanonicalJson, ObjectsSortByUtf8BytesAndDropWhiteSpace) {
  EXPECT_EQ(canon(R"( { "b" : 1 , "a" : [ true , false , null ] , "ab": {"y":2,"x":1}, "" : "e" } )"),
            R"({"":"e","a":[true,false,null],"ab":{"x":1,"y":2},"b":1})");
  // Upper case sorts before lower case, ASCII before multi-byte characters.
  EXPECT_EQ(canon(R"({"é":1,"z":2,"Z":3})"), R"({"Z":3,"z":2,"é":1})");
  EXPECT_EQ(canon("[]"), "[]");
  EXPECT_EQ(canon("{}"), "{}");
}

TEST(StrictParse, RejectsWhatIsNotExactlyOneValue) {
  const char* bad[] = {"",   " ",   "{} {}",    "{}x",     "[1,]", "{\"a\":1,}", "/*c*/1", "01",        "1.",     ".5",
                       "+1", "NaN", "\"\xff\"", "{\"a\"}", "tru",  "1e400",      "10e308", "0.001e312", "\"\\x\""};
  for (const char* text : bad) {
    auto r = parse_strict(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_EQ(r.error().code, "invalid_json") << text;
    }
  }
  EXPECT_TRUE(parse_strict(" \t\r\n{\"a\":1} \n").has_value());
}

TEST(StrictParse, ReportsDuplicateMembersAtAnyDepth) {
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().code, "duplicate_member");
  EXPECT_EQ(parse_strict(R"({"x":[{"k":1,"k":1}]})").error().code, "duplicate_member");
  auto last = parse_strict(R"({"a":1,"a":2})", ParseOptions{.allow_duplicate_members = true});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->at("a").as_int64(), 2);
}

TEST(StrictParse, ClassifiesNumbersByText) {
  auto v = parse_strict(R"([1, -0, 1e2, 18446744073709551615, 2.5])");
  ASSERT_TRUE(v.has_value());
  const auto& a = v->as_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_double());
  EXPECT_TRUE(std::signbit(a[1].as_double()));
  EXPECT_TRUE(a[2].is_double());
  EXPECT_TRUE(a[3].is_uint64());
  EXPECT_TRUE(a[4].is_double());
}

TEST(StrictParse, BoundsNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(parse_strict(deep).error().code, "too_deep");
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(parse_strict(ok).has_value());
}

}  // namespace
}  // namespace tovek::core::json
