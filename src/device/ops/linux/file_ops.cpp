// "read" and "write" on POSIX systems. Every path is judged twice: as the request names it and as the
// file system resolves it. Writes go through a folder handle that was itself checked, so a folder
// swapped for a link after the check cannot redirect them.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include "core/crypto.h"
#include "device/ops/file_request.h"
#include "device/ops/operations.h"
#include "device/ops/text_utf8.h"

namespace tovek::device::ops {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when the kernel reports a late write error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// realpath(3), with the errno kept for the caller's decision.
std::expected<std::string, int> final_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The path the kernel reports for an open descriptor.
std::optional<std::string> path_of_fd(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

bool not_found_errno(int err) { return err == ENOENT || err == ENOTDIR; }

// The outcome of looking at the target without following links.
std::optional<OpError> check_target_entry(int dirfd, const std::string& name, bool& exists) {
  struct stat st {};
  exists = false;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (not_found_errno(errno)) return std::nullopt;
    return io_error();
  }
  if (S_ISLNK(st.st_mode)) return fail(ResponseCode::denied_path, "symlink");
  if (S_ISDIR(st.st_mode)) return fail(ResponseCode::error, "is_dir");
  exists = true;
  return std::nullopt;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary sibling, flush, rename over the target. A refused rename is retried after 25 ms x n.
bool replace_atomically(int dirfd, const std::string& name, std::string_view content, bool target_exists) {
  const std::string digits = core::random_hex(8);
  if (digits.size() != 16) return false;
  const std::string temp = "." + name + "." + digits + ".tmp";
  Fd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  auto discard = [&] {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return false;
  };
  // An existing file keeps its permission bits.
  struct stat st {};
  if (target_exists && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    ::fchmod(fd.get(), st.st_mode & 07777);
  }
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close()) return discard();
  for (int attempt = 0;; ++attempt) {
    if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0) break;
    if ((errno != EACCES && errno != EPERM && errno != EBUSY) || attempt == 6) return discard();
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * (attempt + 1)));
  }
  ::fsync(dirfd);  // best effort: the new entry's durability
  return true;
}

OpOutcome read_impl(const OpsContext& context, const boost::json::value& args) {
  auto request = parse_read_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = context.resolve(request->path);
  if (!resolved) return std::unexpected(fail(ResponseCode::error, "bad_path"));
  if (context.is_denied(*resolved)) return std::unexpected(denied());

  auto real = final_path(*resolved);
  if (!real) {
    return std::unexpected(not_found_errno(real.error()) ? fail(ResponseCode::not_found, "not_found") : io_error());
  }
  if (context.is_denied(*real)) return std::unexpected(denied());

  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return std::unexpected(fail(ResponseCode::not_found, "not_found"));
  // Only ordinary files: a pipe or device could block the worker or never end.
  if (!S_ISREG(st.st_mode)) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
  if (static_cast<std::uint64_t>(st.st_size) > request->limit) {
    return std::unexpected(fail(ResponseCode::too_large, "too_large"));
  }

  Fd fd(::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error());
  struct stat opened {};
  // The entry must still be the one that was checked.
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return std::unexpected(io_error());
  }
  std::string bytes(static_cast<std::size_t>(request->limit) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > request->limit) return std::unexpected(fail(ResponseCode::too_large, "too_large"));
  bytes.resize(got);
  if (bytes.find('\0') != std::string::npos || !utf8::is_valid(bytes)) {
    return std::unexpected(fail(ResponseCode::binary, "binary"));
  }
  boost::json::object result;
  result["bytes"] = static_cast<std::int64_t>(got);
  result["content"] = std::move(bytes);
  return boost::json::value(std::move(result));
}

OpOutcome write_impl(const OpsContext& context, const boost::json::value& args) {
  auto request = parse_write_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = context.resolve(request->path);
  if (!resolved) return std::unexpected(fail(ResponseCode::error, "bad_path"));
  if (context.is_denied(*resolved)) return std::unexpected(denied());

  // The resolved path is clean and absolute: "/" plus components.
  const std::size_t slash = resolved->rfind('/');
  const std::string name = resolved->substr(slash + 1);
  if (name.empty()) return std::unexpected(fail(ResponseCode::error, "bad_path"));
  const std::string parent = slash == 0 ? "/" : resolved->substr(0, slash);

  // Nearest existing ancestor, remembering the missing names below it.
  std::string existing = parent;
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    if (::lstat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(io_error());
    if (existing == "/") return std::unexpected(fail(ResponseCode::error, "bad_path"));
    const std::size_t cut = existing.rfind('/');
    missing.push_back(existing.substr(cut + 1));
    existing = cut == 0 ? "/" : existing.substr(0, cut);
  }
  auto real_ancestor = final_path(existing);
  if (!real_ancestor) {
    return std::unexpected(not_found_errno(real_ancestor.error()) ? fail(ResponseCode::not_found, "not_found")
                                                                  : io_error());
  }
  std::string planned_parent = *real_ancestor;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (planned_parent.back() != '/') planned_parent.push_back('/');
    planned_parent += *it;
  }
  const std::string planned_target = (planned_parent == "/" ? "" : planned_parent) + "/" + name;
  if (context.is_denied(planned_parent) || context.is_denied(planned_target)) return std::unexpected(denied());

  {
    bool exists = false;
    if (auto e = check_target_entry(AT_FDCWD, planned_target, exists)) return std::unexpected(*e);
  }

  std::error_code ec;
  std::filesystem::create_directories(planned_parent, ec);
  if (ec) return std::unexpected(io_error());

  // From here on everything goes through this folder handle.
  Fd dir(::open(planned_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(io_error());
  auto dir_path = path_of_fd(dir.get());
  if (!dir_path) return std::unexpected(io_error());
  if (normalize_posix_path(*dir_path) != normalize_posix_path(planned_parent) || context.is_denied(*dir_path)) {
    return std::unexpected(denied());
  }

  bool exists = false;
  if (auto e = check_target_entry(dir.get(), name, exists)) return std::unexpected(*e);
  if (exists) {
    Fd target(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!target) return std::unexpected(io_error());
    auto target_path = path_of_fd(target.get());
    if (!target_path) return std::unexpected(io_error());
    if (context.is_denied(*target_path)) return std::unexpected(denied());
  }

  std::string_view content(request->content->data(), request->content->size());
  if (!replace_atomically(dir.get(), name, content, exists)) return std::unexpected(io_error());
  boost::json::object result;
  result["bytes"] = static_cast<std::int64_t>(content.size());
  return boost::json::value(std::move(result));
}

}  // namespace

OpOutcome read_on_this_system(const OpsContext& context, const boost::json::value& args) {
  return read_impl(context, args);
}

OpOutcome write_on_this_system(const OpsContext& context, const boost::json::value& args) {
  return write_impl(context, args);
}

}  // namespace tovek::device::ops
