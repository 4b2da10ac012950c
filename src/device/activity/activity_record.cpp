#include "device/activity/activity_record.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <boost/json/serialize.hpp>

namespace tovek::device::activity {
namespace {

namespace fs = std::filesystem;

// The record file open for appending, closed when it goes out of scope. Created 0600; an existing file
// with wider bits is narrowed, because the lines say what ran on this computer.
class AppendFile {
 public:
  explicit AppendFile(const fs::path& path) {
#ifdef _WIN32
    fd_ = ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
          ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0)) {
        close();
      }
    }
#endif
  }
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  std::uint64_t size() const {
#ifdef _WIN32
    struct _stat64 st {};
    return ::_fstat64(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
#else
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
#endif
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
      const int n = ::_write(fd_, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void close() {
    if (fd_ >= 0) {
#ifdef _WIN32
      ::_close(fd_);
#else
      ::close(fd_);
#endif
    }
    fd_ = -1;
  }
  int fd_ = -1;
};

bool ensure_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!fs::create_directories(folder, ec) || ec) return fs::is_directory(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: request tasks may still record while the process ends.
std::shared_ptr<ActivityRecord>& installed() {
  static auto* slot = new std::shared_ptr<ActivityRecord>();
  return *slot;
}

}  // namespace

ActivityRecord::ActivityRecord(ActivityRecordOptions options) : options_(std::move(options)) {
  writer_ = std::thread([this] { run(); });
}

ActivityRecord::~ActivityRecord() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void ActivityRecord::add(boost::json::object line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= options_.queue_limit) {
      ++dropped_by_queue_;
      ++settled_;
      changed_.notify_all();
      return;
    }
    queue_.push_back(std::move(line));
  }
  changed_.notify_all();
}

bool ActivityRecord::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

bool ActivityRecord::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return settled_ >= count; });
}

void ActivityRecord::run() {
  std::size_t unreported = 0;  // lines lost so far and not yet counted in a written line
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    std::deque<boost::json::object> batch;
    batch.swap(queue_);
    unreported += std::exchange(dropped_by_queue_, 0);
    writing_ = true;
    lock.unlock();

    if (options_.before_batch) options_.before_batch();
    for (boost::json::object& line : batch) {
      bool written = false;
      try {
        if (unreported > 0) line["dropped"] = unreported;
        written = write_line(boost::json::serialize(line) + "\n");
      } catch (...) {
        // Out of memory: this line is lost like one the disk refused.
      }
      unreported = written ? 0 : unreported + 1;
    }

    lock.lock();
    settled_ += batch.size();
    writing_ = false;
    changed_.notify_all();
  }
}

bool ActivityRecord::write_line(std::string_view line) {
  if (!ensure_folder(options_.folder)) return false;
  const fs::path path = file();
  {
    AppendFile out(path);
    if (!out.is_open()) return false;
    const std::uint64_t size = out.size();
    if (size == 0 || size + line.size() <= options_.rotate_at) return out.write_all(line);
  }
  // The current file is full: it becomes the older one (replacing that) and a new one starts.
  std::error_code ec;
  fs::rename(path, older_file(), ec);
  if (ec) return false;
  AppendFile fresh(path);
  return fresh.is_open() && fresh.write_all(line);
}

void install_record(std::shared_ptr<ActivityRecord> record) {
  std::shared_ptr<ActivityRecord> previous;
  std::lock_guard lock(installed_mutex());
  previous = std::exchange(installed(), std::move(record));
}

std::shared_ptr<ActivityRecord> installed_record() {
  std::lock_guard lock(installed_mutex());
  return installed();
}

void record(boost::json::object line) {
  if (auto current = installed_record()) current->add(std::move(line));
}

}  // namespace tovek::device::activity
