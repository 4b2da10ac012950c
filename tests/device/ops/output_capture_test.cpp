// Bounded capture of one output stream and the text made from it.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "device/ops/output_capture.h"

namespace tovek::device::ops {
namespace {

std::string pattern(std::size_t n, std::size_t offset = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + offset) % 26);
  return s;
}

// The stream pushed in chunks of `chunk` bytes, so head/tail seams fall anywhere inside chunks.
CollectedOutput capture_of(const std::string& stream, std::size_t chunk) {
  OutputCapture c;
  for (std::size_t i = 0; i < stream.size(); i += chunk) c.push(std::string_view(stream).substr(i, chunk));
  return c.collected();
}

TEST(OutputCapture, SizesAroundTheLimits) {
  for (std::size_t chunk : {1u, 7u, 8192u, 100000u}) {
    const auto empty = capture_of("", chunk);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.total, 0u);
    EXPECT_FALSE(empty.truncated);

    for (std::size_t n : {32768u, 65536u}) {
      const std::string s = pattern(n);
      const auto c = capture_of(s, chunk);
      EXPECT_EQ(c.text, s) << n << " in chunks of " << chunk;
      EXPECT_EQ(c.total, n);
      EXPECT_FALSE(c.truncated);
    }
    for (std::size_t n : {65537u, 100000u, 1000000u}) {
      const std::string s = pattern(n);
      const auto c = capture_of(s, chunk);
      EXPECT_EQ(c.text, s.substr(0, 32768) + s.substr(n - 32768)) << n << " in chunks of " << chunk;
      EXPECT_EQ(c.total, n);
      EXPECT_TRUE(c.truncated);
    }
  }
}

TEST(OutputCapture, SeamDropsCutCharactersWithoutReplacement) {
  // "ä" is C3 A4. Put its first byte last in the head and continuation bytes first in the tail.
  // The tail holds the last 32768 bytes: the euro sign's last two bytes, then the rest.
  const std::string s = pattern(32767) + "\xC3\xA4" + pattern(40000) + "\xE2\x82\xAC" + pattern(32766);
  const auto c = capture_of(s, 4096);
  ASSERT_TRUE(c.truncated);
  EXPECT_EQ(c.text, pattern(32767) + pattern(32766));
  EXPECT_EQ(c.text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(OutputCapture, InvalidBytesBecomeReplacementCharacters) {
  const auto whole = capture_of("ok \xFF then \xC3 and \xE2\x82", 3);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.text, "ok \xEF\xBF\xBD then \xEF\xBF\xBD and \xEF\xBF\xBD");
  // An invalid byte inside the head is not a cut at its end: it stays as U+FFFD.
  std::string s = "\xFF" + pattern(32767) + pattern(50000);
  const auto c = capture_of(s, 8192);
  EXPECT_TRUE(c.truncated);
  EXPECT_EQ(c.text.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(OutputCapture, TotalSaturates) {
  OutputCapture c;
  c.set_total_for_test(std::numeric_limits<std::uint64_t>::max() - 2);
  c.push("abcdef");
  EXPECT_EQ(c.total(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(c.truncated());
}

}  // namespace
}  // namespace tovek::device::ops
