#include "device/ops/output_capture.h"

#include <algorithm>
#include <limits>

#include "core/utf8.h"
#include "device/ops/text_utf8.h"

namespace tovek::device::ops {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of `bytes` without a trailing incomplete multi-byte sequence, when that is the only
// reason the bytes are not valid UTF-8; otherwise the whole length.
std::size_t without_cut_sequence(std::string_view bytes) {
  std::size_t start = utf8::incomplete_suffix_start(bytes);
  if (start < bytes.size() && core::utf8::is_valid(bytes.substr(0, start))) return start;
  return bytes.size();
}

}  // namespace

// A ring of twice the limit (at least one page, so that a stream kept whole in the head, with a limit
// of zero, can still be read and counted).
OutputCapture::OutputCapture(std::size_t limit)
    : limit_(limit), ring_capacity_(std::max<std::size_t>(2 * limit, 4096)) {}

std::span<char> OutputCapture::next_span() {
  if (head_size_ < limit_) {
    if (!head_) head_ = std::make_unique_for_overwrite<char[]>(limit_);
    return {head_.get() + head_size_, limit_ - head_size_};
  }
  if (!ring_) ring_ = std::make_unique_for_overwrite<char[]>(ring_capacity_);
  // From the write position to the end of the ring; a full ring writes over its oldest bytes.
  const std::size_t end = (tail_start_ + tail_size_) % ring_capacity_;
  return {ring_.get() + end, ring_capacity_ - end};
}

void OutputCapture::commit(std::size_t n) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  total_ = n > max - total_ ? max : total_ + n;
  if (head_size_ < limit_) {
    head_size_ += n;
    return;
  }
  const std::size_t grown = tail_size_ + n;
  if (grown > ring_capacity_) {
    tail_start_ = (tail_start_ + (grown - ring_capacity_)) % ring_capacity_;
    tail_size_ = ring_capacity_;
  } else {
    tail_size_ = grown;
  }
}

void OutputCapture::push(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::span<char> room = next_span();
    const std::size_t n = std::min(room.size(), chunk.size());
    std::copy_n(chunk.data(), n, room.data());
    commit(n);
    chunk.remove_prefix(n);
  }
}

std::string OutputCapture::tail() const {
  const std::size_t kept = kept_tail();
  if (kept == 0) return {};
  // The last `kept` bytes of the ring's content.
  const std::size_t from = (tail_start_ + tail_size_ - kept) % ring_capacity_;
  std::string out;
  out.reserve(kept);
  const std::size_t first = std::min(kept, ring_capacity_ - from);
  out.append(ring_.get() + from, first);
  out.append(ring_.get(), kept - first);
  return out;
}

std::string OutputCapture::text() const {
  std::string tail_bytes = tail();
  if (!truncated()) {
    std::string whole(head());
    whole += tail_bytes;
    return utf8::to_text_lossy(whole);
  }
  std::string_view head_view = head();
  std::string out = utf8::to_text_lossy(head_view.substr(0, without_cut_sequence(head_view)));
  std::string_view tail_view = tail_bytes;
  for (int skipped = 0; skipped < 3 && !tail_view.empty() && is_continuation(tail_view.front()); ++skipped) {
    tail_view.remove_prefix(1);
  }
  out += utf8::to_text_lossy(tail_view);
  return out;
}

}  // namespace tovek::device::ops
