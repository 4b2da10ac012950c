// Containment of one shell command on Windows: the child is created suspended, put in a job object whose
// processes all die when the job ends or closes, and only then resumed. Ending the tree goes through the
// job, or through taskkill when there is no job.
#pragma once

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tovek::device::ops::containment {

// Test seams: make job assignment or the thread resume fail, as some hosts do (a child already in a job
// that allows no nesting, a thread snapshot that misses the child).
struct Faults {
  bool fail_assignment = false;
  bool fail_resume = false;
};
void set_faults_for_test(Faults faults);

class Containment {
 public:
  // Takes ownership of the suspended child's process handle. Never fails: without a job the tree is
  // ended by taskkill. A failed assignment writes "tovek: device exec runs without a job object: {}".
  explicit Containment(HANDLE process);
  Containment(const Containment&) = delete;
  Containment& operator=(const Containment&) = delete;
  // Dropped while the child may run: the job (kill-on-close) or the child itself is ended.
  ~Containment();

  HANDLE process() const { return process_; }
  std::optional<DWORD> process_id() const { return pid_; }
  bool has_job() const { return job_ != nullptr; }

  // Ends the tree and waits, without blocking the thread, for the child to end. Never fails.
  boost::asio::awaitable<void> kill_tree();

 private:
  HANDLE process_ = nullptr;
  std::optional<DWORD> pid_;
  HANDLE job_ = nullptr;
  bool ended_ = false;
};

// Resumes every thread of the process; the count, or "no_thread" when none could be resumed.
std::expected<int, std::string> resume_process_threads(DWORD pid);

}  // namespace tovek::device::ops::containment
