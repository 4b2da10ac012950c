// Bounded capture of one output stream: the first 32 KiB and the last 32 KiB are kept, the middle is
// only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

  // Where the stream's next bytes are to be read, so that each byte is copied once, straight from the
  // pipe: the head's free room while it fills, then the tail's ring. The ring holds twice the limit, so
  // reads can be large (up to 64 KiB) and the middle is overwritten in place. Never empty.
  std::span<char> next_span();
  // The first `n` bytes of the last next_span() now hold the stream's next bytes.
  void commit(std::size_t n);
  // Appends a chunk, through the same two steps.
  void push(std::string_view chunk);

  std::uint64_t total() const { return total_; }
  bool truncated() const { return head_size_ + kept_tail() < total_; }
  std::string_view head() const { return {head_.get(), head_size_}; }
  // The tail's kept bytes (the last `limit` that did not fit in the head), oldest first.
  std::string tail() const;

  // The kept bytes as text: invalid UTF-8 becomes U+FFFD; across a gap, a character cut by the head's
  // end or the tail's start is dropped instead of showing up as replacement characters.
  std::string text() const;
  CollectedOutput collected() const { return {text(), total_, truncated()}; }

  // Test seam: start the count near its ceiling.
  void set_total_for_test(std::uint64_t total) { total_ = total; }

 private:
  std::size_t kept_tail() const { return tail_size_ < limit_ ? tail_size_ : limit_; }

  std::size_t limit_;
  std::size_t ring_capacity_;
  std::unique_ptr<char[]> head_;  // allocated on first use
  std::size_t head_size_ = 0;
  std::unique_ptr<char[]> ring_;  // allocated once the head is full
  std::size_t tail_start_ = 0;    // index of the oldest byte in the ring
  std::size_t tail_size_ = 0;     // bytes in the ring, at most ring_capacity_
  std::uint64_t total_ = 0;
};

}  // namespace tovek::device::ops
