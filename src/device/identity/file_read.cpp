#include "device/identity/file_read.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tovek::device {

std::optional<core::SecretBytes> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
#ifdef _WIN32
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) return std::nullopt;
  // One byte more than allowed tells an over-long file apart from one of exactly the limit.
  core::SecretBytes buffer(max_bytes + 1);
  std::size_t filled = 0;
  bool ok = true;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || filled > max_bytes) return std::nullopt;
  return core::SecretBytes(core::ByteView(buffer.data(), filled));
}

}  // namespace tovek::device
