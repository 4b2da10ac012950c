// "read" and "write" on POSIX systems. Every path is judged twice: as the request names it and as the
// file system resolves it. Nothing is opened by a path text that was judged earlier and could have
// changed since: the walk refuses links (a link met sends it through the final path, judged first),
// the judged object is then used through its descriptor, and folders are created one level at a time
// below a checked folder handle. Besides the text, the opened object and each folder above it are
// compared by identity with the denied entries, which catches a bind mount or a moved folder. Reads
// under the home folder take a shorter way to the same judgement (open_under_home).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/json/memory_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/string.hpp>

#include "core/crypto.h"
#include "core/rename_retry.h"
#include "core/utf8.h"
#include "device/ops/file_request.h"
#include "device/ops/linux/unique_fd.h"
#include "device/ops/operations.h"

namespace tovek::device::ops {
namespace {

// A walk whose path keeps changing under it (links swapped in and out) gives up after this many tries.
constexpr int kOpenAttempts = 4;

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool not_found_errno(int err) { return err == ENOENT || err == ENOTDIR; }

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
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// "/a/b" -> ("/a", "b"); "/a" -> ("/", "a"); "/" has no name.
bool split_last(const std::string& path, std::string& parent, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  name = path.substr(slash + 1);
  parent = slash == 0 ? "/" : path.substr(0, slash);
  return true;
}

std::atomic<bool> have_openat2{true};

// openat2(2): the descriptor, or -errno.
int open_how_at(int at, const char* path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  const long fd = ::syscall(SYS_openat2, at, path, &how, sizeof how);
  return fd >= 0 ? static_cast<int>(fd) : -errno;
}

// Opens an absolute, clean path with O_PATH, following no link at all: -ELOOP when one is on the way.
// openat2 does it in one call; where the kernel lacks it, one component at a time.
int open_without_links(const std::string& path, bool directory) {
  const int flags = O_PATH | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
  if (have_openat2.load(std::memory_order_relaxed)) {
    const int fd = open_how_at(AT_FDCWD, path.c_str(), flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    // ENOSYS: an older kernel. EPERM: a sandbox's system call filter that does not know openat2 (a
    // genuine refusal shows again in the walk).
    if (fd >= 0 || (fd != -ENOSYS && fd != -EPERM)) return fd;
    if (fd == -ENOSYS) have_openat2.store(false, std::memory_order_relaxed);
  }
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return -errno;
  for (std::size_t i = 1; i < path.size();) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(i, end - i);
    i = end + 1;
    UniqueFd next(::openat(at.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -errno;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    const bool last = end >= path.size();
    if ((!last || directory) && !S_ISDIR(st.st_mode)) return -ENOTDIR;
    at = std::move(next);
  }
  return at.release();
}

// Whether the object, its folder or any folder above it is a denied entry by identity. The walk up
// ends at the root, or earlier at a folder with no denied entry above it (the home folder, typically).
// Nothing when a folder cannot be looked at.
std::optional<bool> denied_by_identity(const OpsContext& context, const struct stat* object, int folder) {
  if (context.denied_ids().empty()) return false;
  if (object && context.is_denied_id(id_of(*object))) return true;
  struct stat st {};
  if (::fstat(folder, &st) != 0) return std::nullopt;
  FileId previous = id_of(st);
  if (context.is_denied_id(previous)) return true;
  if (context.is_clean_ancestor(previous)) return false;
  // The root is never denied (the policy never denies a whole file system), so the walk ends there.
  static const std::optional<FileId> root = []() -> std::optional<FileId> {
    struct stat r {};
    if (::stat("/", &r) != 0) return std::nullopt;
    return id_of(r);
  }();
  if (previous == root) return false;
  // ".." from the held folder: its real parent now, whatever path led here.
  UniqueFd anchor;
  int base = folder;
  std::string up = "..";
  for (int depth = 0; depth < 1 << 16; ++depth) {
    if (::fstatat(base, up.c_str(), &st, 0) != 0) return std::nullopt;
    const FileId current = id_of(st);
    if (current == previous || current == root) return false;  // the root is its own parent
    if (context.is_denied_id(current)) return true;
    if (context.is_clean_ancestor(current)) return false;
    previous = current;
    if (up.size() < 3000) {
      up += "/..";
      continue;
    }
    UniqueFd next(::openat(base, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) return std::nullopt;
    anchor = std::move(next);
    base = anchor.get();
    up = "..";
  }
  return std::nullopt;
}

// What a read holds once the path is judged: the folder (O_PATH), the name in it and what the entry
// is (not followed).
struct Opened {
  UniqueFd folder;
  std::string name;
  struct stat st {};
};

std::expected<Opened, OpError> open_judged(const OpsContext& context, const std::string& resolved, OpPaths& paths) {
  std::string path = resolved;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    paths.final = path;
    std::string parent;
    Opened o;
    if (!split_last(path, parent, o.name)) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
    int folder = open_without_links(parent, true);
    bool through_link = folder == -ELOOP;
    if (folder < 0 && !through_link) {
      return std::unexpected(not_found_errno(-folder) ? fail(ResponseCode::not_found, "not_found") : io_error());
    }
    if (!through_link) {
      o.folder.reset(folder);
      if (::fstatat(folder, o.name.c_str(), &o.st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(not_found_errno(errno) ? fail(ResponseCode::not_found, "not_found") : io_error());
      }
      through_link = S_ISLNK(o.st.st_mode);
      if (!through_link) return o;
    }
    // A link on the way: go by the final path, judged before anything is opened through it.
    auto real = final_path(resolved);
    if (!real) {
      return std::unexpected(not_found_errno(real.error()) ? fail(ResponseCode::not_found, "not_found") : io_error());
    }
    paths.final = *real;
    if (context.is_denied(*real)) return std::unexpected(denied());
    path = *real;
  }
  // The final path keeps holding links: something is swapping them in and out.
  return std::unexpected(io_error());
}

// Memory for the answers of reads, placed 64 bytes past the start of a page. The kernel's copy of a
// file into memory that starts a few bytes (up to 31) past a page boundary runs ten times slower on
// some processors (AMD's with fast string copies: 100 us instead of 11 us for 256 KiB, measured), and
// the heap hands out just such memory: a large block starts 16 bytes past a page, and the string's
// 8-byte header comes before the text. The blocks come from the heap as usual, a page larger; small
// ones (the answer object's own table, short texts) are not moved.
class ReadBufferResource final : public boost::json::memory_resource {
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kLead = 64;
  static constexpr std::size_t kPlaced = 1024;
  static constexpr std::size_t kSlack = kPage + sizeof(void*);  // the way back to the block, then the move

  void* do_allocate(std::size_t bytes, std::size_t) override {
    if (bytes < kPlaced) return ::operator new(bytes);
    auto* block = static_cast<char*>(::operator new(bytes + kSlack));
    const std::uintptr_t after_link = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    char* placed = block + sizeof(void*) + (kLead + kPage - after_link % kPage) % kPage;
    std::memcpy(placed - sizeof(void*), &block, sizeof block);
    return placed;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
    if (bytes < kPlaced) return ::operator delete(p);
    char* block = nullptr;
    std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof block);
    ::operator delete(block);
  }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }
};

const boost::json::storage_ptr& read_storage() {
  static const boost::json::storage_ptr storage = boost::json::make_shared_resource<ReadBufferResource>();
  return storage;
}

// Reads at most `limit` + 1 bytes straight into the answer's string, sized from the file's size.
std::expected<boost::json::string, OpError> read_bounded(int fd, std::uint64_t size, std::uint64_t limit) {
  const std::size_t ceiling = static_cast<std::size_t>(limit) + 1;  // one byte more shows a grown file
  boost::json::string content(read_storage());
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)) + 1);
  for (;;) {
    if (content.size() == content.capacity()) {
      if (content.size() >= ceiling) break;
      content.reserve(std::min(ceiling, content.capacity() * 2));
    }
    const std::size_t room = std::min(content.capacity(), ceiling) - content.size();
    const ssize_t n = ::read(fd, content.data() + content.size(), room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error());
    if (n == 0) break;
    content.grow(static_cast<std::size_t>(n));
    if (content.size() >= ceiling) break;
    // An ordinary file gives less than asked only at its end.
    if (static_cast<std::size_t>(n) < room) break;
  }
  return content;
}

// A file opened for reading, and what it is.
struct OpenedFile {
  UniqueFd file;
  struct stat st {};
};

// The walk by path: the folder opened without links, the entry judged before it is opened (so that a
// FIFO or a device elsewhere is never opened), then opened and checked to be the entry judged.
std::expected<OpenedFile, OpError> open_by_walk(const OpsContext& context, const std::string& resolved,
                                                OpPaths& paths) {
  auto opened = open_judged(context, resolved, paths);
  if (!opened) return std::unexpected(opened.error());
  const auto by_identity = denied_by_identity(context, &opened->st, opened->folder.get());
  if (!by_identity) return std::unexpected(io_error());
  if (*by_identity) return std::unexpected(denied());
  // Only ordinary files: a pipe or device could block the worker, never end, or act on being opened.
  if (!S_ISREG(opened->st.st_mode)) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
  OpenedFile out;
  out.file.reset(
      ::openat(opened->folder.get(), opened->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.file) return std::unexpected(io_error());
  // The entry must still be the one that was judged.
  if (::fstat(out.file.get(), &out.st) != 0 || !(id_of(out.st) == id_of(opened->st))) {
    return std::unexpected(io_error());
  }
  return out;
}

// Under the home folder the bare system's calls suffice: the file is opened from the home folder held
// open, by one call that follows no link, crosses no mount and cannot leave that folder, and then
// judged by what was opened, never by a name looked at earlier: its identity, and for a file in a
// folder below the home, that folder's and every one above it up to the home. Opening before judging
// is safe here: O_NONBLOCK and O_NOCTTY keep a FIFO or terminal from blocking or acting, and a device
// node on the home folder's own file system needs a privileged user to make. Nothing when the call is
// refused for any reason (a link or a mount on the way, a missing name, an old kernel): the walk by
// path then decides and answers.
std::optional<std::expected<OpenedFile, OpError>> open_under_home(const OpsContext& context,
                                                                  const std::string& resolved, OpPaths& paths) {
  constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const HeldHome* home = context.held_home();
  const std::string& lexical_home = context.home();
  if (!home || !have_openat2.load(std::memory_order_relaxed) || resolved.size() <= lexical_home.size() + 1 ||
      resolved.compare(0, lexical_home.size(), lexical_home) != 0 || resolved[lexical_home.size()] != '/') {
    return std::nullopt;
  }
  const std::string relative = resolved.substr(lexical_home.size() + 1);
  const std::size_t slash = relative.rfind('/');
  UniqueFd folder;
  if (slash != std::string::npos) {
    folder.reset(
        open_how_at(home->fd(), relative.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, kBeneath));
    if (!folder) return std::nullopt;
  }
  const char* name = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  OpenedFile out;
  out.file.reset(
      open_how_at(folder ? folder.get() : home->fd(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kBeneath));
  if (!out.file) return std::nullopt;
  // A home folder reached through a link: the file is judged, and reported, where it really is.
  const bool home_is_linked = home->real_path() != lexical_home;
  paths.final = home_is_linked ? (home->real_path() == "/" ? "" : home->real_path()) + "/" + relative : resolved;
  if (home_is_linked && context.is_denied(paths.final)) return std::unexpected(denied());
  if (::fstat(out.file.get(), &out.st) != 0) return std::unexpected(io_error());
  // The held home folder was judged, with everything above it, when it was opened.
  const auto by_identity = folder ? denied_by_identity(context, &out.st, folder.get())
                                  : std::optional<bool>(context.is_denied_id(id_of(out.st)));
  if (!by_identity) return std::unexpected(io_error());
  if (*by_identity) return std::unexpected(denied());
  if (!S_ISREG(out.st.st_mode)) return std::unexpected(fail(ResponseCode::not_found, "not_a_file"));
  return out;
}

OpOutcome read_impl(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  auto request = parse_read_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = resolve_allowed(context, request->path, paths);
  if (!resolved) return std::unexpected(resolved.error());

  auto opened = open_under_home(context, *resolved, paths);
  if (!opened) opened = open_by_walk(context, *resolved, paths);
  if (!*opened) return std::unexpected(opened->error());
  const OpenedFile& file = **opened;
  if (static_cast<std::uint64_t>(file.st.st_size) > request->limit) {
    return std::unexpected(fail(ResponseCode::too_large, "too_large"));
  }
  auto content = read_bounded(file.file.get(), static_cast<std::uint64_t>(file.st.st_size), request->limit);
  if (!content) return std::unexpected(content.error());
  if (content->size() > request->limit) return std::unexpected(fail(ResponseCode::too_large, "too_large"));
  if (!core::utf8::is_valid_without_nul(std::string_view(content->data(), content->size()))) {
    return std::unexpected(fail(ResponseCode::binary, "binary"));
  }
  // In the same storage as the text, which is then moved into it rather than copied.
  boost::json::object result(read_storage());
  result["bytes"] = static_cast<std::int64_t>(content->size());
  result["content"] = std::move(*content);
  return boost::json::value(std::move(result));
}

// The outcome of looking at the target without following links: nothing to say (missing, or an
// ordinary file, then `exists`), or the refusal. Anything but an ordinary file is refused: replacing a
// FIFO or a socket (a session bus, a keyring) with a file would break what listens there.
std::optional<OpError> check_target_entry(int dirfd, const std::string& name, bool& exists, struct stat& st) {
  exists = false;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (not_found_errno(errno)) return std::nullopt;
    return io_error();
  }
  if (S_ISLNK(st.st_mode)) return fail(ResponseCode::denied_path, "symlink");
  if (S_ISDIR(st.st_mode)) return fail(ResponseCode::error, "is_dir");
  if (!S_ISREG(st.st_mode)) return fail(ResponseCode::error, "not_a_file");
  exists = true;
  return std::nullopt;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary sibling, flush, rename over the target. A refused rename is retried after 25 ms x n.
bool replace_atomically(int dirfd, const std::string& name, std::string_view content, const struct stat* target) {
  const std::string digits = core::random_hex(8);
  if (digits.size() != 16) return false;
  const std::string temp = temporary_name(name, digits, NameUnits::bytes);
  UniqueFd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  auto discard = [&] {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return false;
  };
  // An existing file keeps its permission bits.
  if (target) ::fchmod(fd.get(), target->st_mode & 07777);
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close()) return discard();
  for (int attempt = 0;; ++attempt) {
    if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0) break;
    if ((errno != EACCES && errno != EPERM && errno != EBUSY) || attempt == core::detail::kRenameRetries) {
      return discard();
    }
    core::detail::pause_before_rename_retry(attempt);
  }
  // Best effort: the new entry's durability. The folder is held as O_PATH, which cannot be synced.
  UniqueFd folder(::open(("/proc/self/fd/" + std::to_string(dirfd)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return true;
}

// What a write's plan asks of this file system.
const PathSystem kPosixPaths{
    .split_last = split_last,
    .exists = [](const std::string& path) -> std::expected<bool, OpError> {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) return true;
      if (errno != ENOENT) return std::unexpected(io_error());
      return false;
    },
    .final_path = [](const std::string& path) -> std::expected<std::string, OpError> {
      auto real = final_path(path);
      if (!real)
        return std::unexpected(not_found_errno(real.error()) ? fail(ResponseCode::not_found, "not_found") : io_error());
      return std::move(*real);
    },
    .join =
        [](std::string base, const std::string& name) {
          if (base.empty() || base.back() != '/') base.push_back('/');
          return base + name;
        },
};

OpOutcome write_impl(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  auto request = parse_write_args(args);
  if (!request) return std::unexpected(request.error());
  auto resolved = resolve_allowed(context, request->path, paths);
  if (!resolved) return std::unexpected(resolved.error());
  auto plan = plan_write(context, *resolved, paths, kPosixPaths);
  if (!plan) return std::unexpected(plan.error());
  const std::string& name = plan->name;
  const std::string& planned_parent = plan->planned_parent;
  const std::string& planned_target = plan->planned_target;
  const std::vector<std::string>& missing = plan->missing;

  bool exists = false;
  struct stat target {};
  if (auto e = check_target_entry(AT_FDCWD, planned_target, exists, target)) return std::unexpected(*e);

  // The ancestor, opened without following a link (one swapped in since it was resolved is refused),
  // judged by identity before anything is created in it.
  const int ancestor = open_without_links(plan->real_ancestor, true);
  if (ancestor == -ELOOP) return std::unexpected(denied());
  if (ancestor < 0) return std::unexpected(io_error());
  UniqueFd dir(ancestor);
  {
    const auto by_identity = denied_by_identity(context, nullptr, dir.get());
    if (!by_identity) return std::unexpected(io_error());
    if (*by_identity) return std::unexpected(denied());
  }
  // The missing folders, one level at a time below the handle, never through a link.
  for (const std::string& folder : missing) {
    if (::mkdirat(dir.get(), folder.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(io_error());
    UniqueFd next(::openat(dir.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      struct stat st {};
      const bool link = ::fstatat(dir.get(), folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return std::unexpected(link ? denied() : io_error());
    }
    dir = std::move(next);
  }

  // The folder must still be where it was planned, and allowed there.
  auto dir_path = path_of_fd(dir.get());
  if (!dir_path) return std::unexpected(io_error());
  if (normalize_posix_path(*dir_path) != normalize_posix_path(planned_parent) || context.is_denied(*dir_path)) {
    return std::unexpected(denied());
  }

  if (auto e = check_target_entry(dir.get(), name, exists, target)) return std::unexpected(*e);
  if (exists) {
    // An existing target: its final path is the folder's plus its own name (it is no link), and it must
    // not be a denied file under another name (a hard link).
    if (context.is_denied(*dir_path + (*dir_path == "/" ? "" : "/") + name) || context.is_denied_id(id_of(target))) {
      return std::unexpected(denied());
    }
  }

  std::string_view content(request->content->data(), request->content->size());
  if (!replace_atomically(dir.get(), name, content, exists ? &target : nullptr)) return std::unexpected(io_error());
  boost::json::object result;
  result["bytes"] = static_cast<std::int64_t>(content.size());
  return boost::json::value(std::move(result));
}

}  // namespace

namespace detail {
void use_openat2_for_test(bool use) { have_openat2.store(use); }
}  // namespace detail

OpOutcome read_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  return read_impl(context, args, paths);
}

OpOutcome write_on_this_system(const OpsContext& context, const boost::json::value& args, OpPaths& paths) {
  return write_impl(context, args, paths);
}

}  // namespace tovek::device::ops
