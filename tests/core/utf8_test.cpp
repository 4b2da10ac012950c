// Strict UTF-8 validation: each case is tried at every offset inside ASCII padding, so that it meets the
// word-at-a-time path, the byte path and the seams between them; random text is checked against a
// decoder that works by code points instead of byte ranges.
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tovek::core::utf8 {
namespace {

// Reference: decode code point by code point, then judge the value.
bool reference_valid(std::string_view s, bool refuse_nul) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      if (refuse_nul && lead == 0) return false;
      ++i;
      continue;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF7 || i + length > s.size()) return false;
    std::uint32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

struct Case {
  std::string bytes;
  bool valid;
};

TEST(Utf8, SequencesAtEveryOffset) {
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xEE\x80\x80", true},
      {"\xEF\xBB\xBF", true},  // BOM
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"h\xC3\xA9llo \xE2\x82\xAC", true},
      {"\xC0\x80", false},  // overlong NUL
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},  // overlong
      {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},  // surrogate
      {"\xF0\x80\x80\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},  // lone continuation
      {"\xC3", false},  // cut short by the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x28\xA1", false},
      {"\xC3\xA9\xA9", false},
  };
  // Padding of ASCII, and of two-byte letters (the other block path), before and after each case.
  auto padding = [](std::size_t bytes, bool letters) {
    if (!letters) return std::string(bytes, 'a');
    std::string p;
    for (std::size_t k = 0; k < bytes / 2; ++k) p += "\xD0\xB6";
    if (bytes % 2) p += "a";
    return p;
  };
  for (const auto& c : cases) {
    for (bool letters : {false, true}) {
      for (std::size_t before = 0; before <= 40; ++before) {
        for (std::size_t after : {0, 1, 7, 8, 16, 33}) {
          const std::string text = padding(before, letters) + c.bytes + padding(after, letters);
          EXPECT_EQ(is_valid(text), c.valid) << testing::PrintToString(text);
          EXPECT_EQ(is_valid_without_nul(text), c.valid) << testing::PrintToString(text);
        }
      }
    }
  }
}

TEST(Utf8, NulIsRefusedOnlyWhenAsked) {
  for (std::size_t at = 0; at < 70; ++at) {
    std::string text(70, 'x');
    text[at] = '\0';
    EXPECT_TRUE(is_valid(text)) << at;
    EXPECT_FALSE(is_valid_without_nul(text)) << at;
    text.replace(at + 1 < text.size() ? at + 1 : 0, 0, "\xC3\xA9");
    EXPECT_FALSE(is_valid_without_nul(text)) << at;
  }
}

// One sequence at a time: what it decodes to, how long it is, what one U+FFFD replaces when it is
// ill-formed, and the encoding of the value back.
TEST(Utf8, DecodesOneSequenceAndEncodesItBack) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> value;  // nothing: ill-formed
    std::size_t subpart;            // what one U+FFFD replaces
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC1\x81", std::nullopt, 1},          // overlong
      {"\xE0\x80\x80", std::nullopt, 1},      // overlong
      {"\xED\xA0\x80", std::nullopt, 1},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // past U+10FFFF
      {"\xE2\x82", std::nullopt, 2},          // cut short
      {"\xF0\x9F\x98", std::nullopt, 3},      // cut short
      {"\xE2\x82x", std::nullopt, 2},         // broken by another character
      {"\x80", std::nullopt, 1},
      {"\xFF", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string text = "x" + c.bytes;  // not at the start
    const auto decoded = decode(text, 1);
    ASSERT_EQ(decoded.has_value(), c.value.has_value());
    EXPECT_EQ(sequence_length(text, 1), decoded ? c.bytes.size() : 0);
    EXPECT_EQ(maximal_subpart(text, 1), decoded ? c.bytes.size() : c.subpart);
    if (!decoded) continue;
    EXPECT_EQ(decoded->value, *c.value);
    EXPECT_EQ(decoded->length, c.bytes.size());
    std::string encoded;
    append(decoded->value, encoded);
    EXPECT_EQ(encoded, c.bytes);
  }
}

TEST(Utf8, AgreesWithACodePointDecoderOnRandomText) {
  std::mt19937 random(17);
  // Mostly well-formed pieces with stray bytes mixed in, so both outcomes are common.
  const std::string pieces[] = {
      "a",    "0123456789abcdef", "\xC3\xA9",         "\xE2\x82\xAC",      "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\x80",
      "\xC3", "\xED\xA0\x80",     "\xF4\x90\x80\x80", std::string(1, '\0')};
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) {
      const std::size_t pick = random() % 100;
      text += pick < 90 ? pieces[pick % 6] : pieces[6 + pick % 5];
    }
    ASSERT_EQ(is_valid(text), reference_valid(text, false)) << testing::PrintToString(text);
    ASSERT_EQ(is_valid_without_nul(text), reference_valid(text, true)) << testing::PrintToString(text);
    valid += reference_valid(text, true) ? 1 : 0;
  }
  EXPECT_GT(valid, 1000);
  EXPECT_LT(valid, 19000);

  // Mostly two-byte letters with ASCII between them, long enough for whole blocks, with a rare fault.
  const std::string letters[] = {"\xD0\xB6", "\xC3\xA9", "\xDF\xBF", "\xC2\x80", " ", "a", "\n"};
  const std::string faults[] = {"\x80", "\xC3", "\xC1\x81", "\xE2\x82\xAC", "\xE0\x80\x80", std::string(1, '\0'),
                                "\xFF"};
  valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 120);
    for (int k = 0; k < count; ++k) {
      text += random() % 200 == 0 ? faults[random() % 7] : letters[random() % 7];
    }
    ASSERT_EQ(is_valid(text), reference_valid(text, false)) << testing::PrintToString(text);
    ASSERT_EQ(is_valid_without_nul(text), reference_valid(text, true)) << testing::PrintToString(text);
    valid += reference_valid(text, true) ? 1 : 0;
  }
  EXPECT_GT(valid, 2000);
  EXPECT_LT(valid, 18000);
}

}  // namespace
}  // namespace tovek::core::utf8
