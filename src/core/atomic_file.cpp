#include "core/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file_target.h"
#include "core/crypto.h"
#include "core/rename_retry.h"

namespace tovek::core {
namespace {

IoError from_errno(int err) { return IoError{std::generic_category().message(err), err}; }

// The process umask, read without changing it: umask(2) can only be read by setting it, which would race
// with other threads creating files.
mode_t current_umask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 022;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nUmask:");
  if (!line) return 022;
  return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
}

// Which errors mean "someone holds the target" and may clear up by themselves.
bool is_permission_denied(int err) { return err == EACCES || err == EBUSY; }

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(from_errno(errno));
    if (n == 0) return std::unexpected(IoError{"write made no progress", EIO});
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The rename itself is durable only once the folder entry is on disk; best effort, as not every file
// system allows syncing a folder.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                   const AtomicWriteOptions& options) {
  auto folder = detail::prepare_target_folder(path);
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path& parent = *folder;
  const std::filesystem::path name = path.filename();

  const std::string digits = random_hex(8);
  if (digits.empty()) return std::unexpected(IoError{"secure random generator failed", EIO});
  const std::filesystem::path temp = parent / ("." + name.string() + "." + digits + ".tmp");

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(from_errno(errno));

  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };

  // Keep the mode the target had (a key file stays 0600, a user's file keeps its bits); new files get
  // the usual 0666 less the umask.
  struct stat target_stat {};
  if (options.mode) {
    ::fchmod(fd, static_cast<mode_t>(*options.mode & 07777));
  } else if (::stat(path.c_str(), &target_stat) == 0) {
    ::fchmod(fd, target_stat.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~current_umask());
  }

  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return fail(written.error());
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(from_errno(err));
  }
  if (::close(fd) != 0) return fail(from_errno(errno));

  for (int attempt = 0;; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) break;
    int err = errno;
    if (!is_permission_denied(err) || attempt == detail::kRenameRetries) return fail(from_errno(err));
    detail::pause_before_rename_retry(attempt);
  }
  sync_folder(parent);
  return {};
}

}  // namespace tovek::core
