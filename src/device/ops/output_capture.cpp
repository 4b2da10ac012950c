#include "device/ops/output_capture.h"

#include <algorithm>
#include <limits>

#include "device/ops/text_utf8.h"

namespace tovek::device::ops {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of `bytes` without a trailing incomplete multi-byte sequence, when that is the only
// reason the bytes are not valid UTF-8; otherwise the whole length.
std::size_t without_cut_sequence(std::string_view bytes) {
  std::size_t start = utf8::incomplete_suffix_start(bytes);
  if (start < bytes.size() && utf8::is_valid(bytes.substr(0, start))) return start;
  return bytes.size();
}

}  // namespace

OutputCapture::OutputCapture(std::size_t limit) : limit_(limit) {}

void OutputCapture::push(std::string_view chunk) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  total_ = chunk.size() > max - total_ ? max : total_ + chunk.size();

  std::size_t room = head_.size() < limit_ ? limit_ - head_.size() : 0;
  std::size_t to_head = std::min(room, chunk.size());
  head_.insert(head_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(to_head));
  chunk.remove_prefix(to_head);
  if (chunk.empty() || limit_ == 0) return;

  if (tail_.empty()) tail_.resize(limit_);
  // Only the last `limit_` bytes of the chunk can survive.
  if (chunk.size() >= limit_) {
    std::copy(chunk.end() - static_cast<std::ptrdiff_t>(limit_), chunk.end(), tail_.begin());
    tail_start_ = 0;
    tail_size_ = limit_;
    return;
  }
  // Write at the end of the ring in at most two runs; what overflows pushes the start forward.
  const std::size_t end = (tail_start_ + tail_size_) % limit_;
  const std::size_t first = std::min(chunk.size(), limit_ - end);
  std::copy_n(chunk.data(), first, tail_.data() + end);
  std::copy_n(chunk.data() + first, chunk.size() - first, tail_.data());
  const std::size_t grown = tail_size_ + chunk.size();
  if (grown > limit_) {
    tail_start_ = (tail_start_ + (grown - limit_)) % limit_;
    tail_size_ = limit_;
  } else {
    tail_size_ = grown;
  }
}

std::string OutputCapture::tail() const {
  if (tail_size_ == 0) return {};
  std::string out;
  out.reserve(tail_size_);
  std::size_t first = std::min(tail_size_, limit_ - tail_start_);
  out.append(tail_.data() + tail_start_, first);
  out.append(tail_.data(), tail_size_ - first);
  return out;
}

std::string OutputCapture::text() const {
  std::string tail_bytes = tail();
  if (!truncated()) {
    std::string whole(head_.begin(), head_.end());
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
