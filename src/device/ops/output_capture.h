// Bounded capture of one output stream: the first 32 KiB and the last 32 KiB are kept, the middle is
// only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::device::ops {

struct CollectedOutput {
  std::string text;
  std::uint64_t total = 0;
  bool truncated = false;
};

class OutputCapture {
 public:
  static constexpr std::size_t kLimit = 32768;

  explicit OutputCapture(std::size_t limit = kLimit);

  void push(std::string_view chunk);

  std::uint64_t total() const { return total_; }
  bool truncated() const { return head_.size() + tail_size_ < total_; }
  std::string_view head() const { return {head_.data(), head_.size()}; }
  // The tail's bytes, oldest first.
  std::string tail() const;

  // The kept bytes as text: invalid UTF-8 becomes U+FFFD; across a gap, a character cut by the head's
  // end or the tail's start is dropped instead of showing up as replacement characters.
  std::string text() const;
  CollectedOutput collected() const { return {text(), total_, truncated()}; }

  // Test seam: start the count near its ceiling.
  void set_total_for_test(std::uint64_t total) { total_ = total; }

 private:
  std::size_t limit_;
  std::vector<char> head_;
  std::vector<char> tail_;    // circular, allocated to `limit_` on first use
  std::size_t tail_start_ = 0;  // index of the oldest byte
  std::size_t tail_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tovek::device::ops
