#include "device/identity/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovek::device {

namespace {

// Where a read starts when the size is not known beforehand (not a regular file).
constexpr std::size_t kUnknownSizeStart = 4096;

// The size a regular file has now, or nullopt for anything else.
std::optional<std::size_t> regular_file_size(int fd) {
#ifdef _WIN32
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
#else
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
#endif
  if (status.st_size < 0) return std::nullopt;
  return static_cast<std::size_t>(status.st_size);
}

}  // namespace

std::optional<core::SecretBytes> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
#ifdef _WIN32
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) return std::nullopt;
  // The buffer holds one byte more than the file is expected to have, so that the end shows up as a read
  // of nothing; a file that grows meanwhile grows the buffer up to one byte past the limit, which tells an
  // over-long file apart from one of exactly the limit.
  const std::optional<std::size_t> size = regular_file_size(fd);
  if (size && *size > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  core::SecretBytes buffer(std::min(size.value_or(kUnknownSizeStart), max_bytes) + 1);
  std::size_t filled = 0;
  bool ok = true;
  for (;;) {
    if (filled == buffer.size()) {
      if (buffer.size() > max_bytes) break;
      core::SecretBytes larger(std::min(buffer.size() * 2, max_bytes + 1));
      std::memcpy(larger.data(), buffer.data(), filled);
      buffer = std::move(larger);  // zeroes the smaller one
    }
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
