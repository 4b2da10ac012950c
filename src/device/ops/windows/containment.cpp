#include "device/ops/windows/containment.h"

#include <tlhelp32.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "core/diagnostics.h"
#include "platform/windows/wide_text.h"

namespace tovek::device::ops::containment {
namespace {

namespace asio = boost::asio;

std::atomic<bool> g_fail_assignment{false};
std::atomic<bool> g_fail_resume{false};

HANDLE duplicate(HANDLE h) {
  HANDLE out = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, SYNCHRONIZE, FALSE, 0)) return nullptr;
  return out;
}

// Waits for a process handle on the runtime without holding a thread. `owned` is closed afterwards.
asio::awaitable<void> wait_for(HANDLE owned) {
  if (owned == nullptr) co_return;
  asio::windows::object_handle waiter(co_await asio::this_coro::executor, owned);
  co_await waiter.async_wait(asio::as_tuple(asio::use_awaitable));
}

// taskkill from the system folder (never a same-named program beside ours or in the working folder),
// with no window and every standard stream on the null device. Its process handle, or nothing.
HANDLE start_taskkill(DWORD pid) {
  wchar_t system_dir[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring program = std::wstring(system_dir, n) + L"\\taskkill.exe";
  std::wstring line = L"taskkill /PID " + std::to_wstring(pid) + L" /T /F";

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE null_out =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE result = nullptr;
  if (null_in != INVALID_HANDLE_VALUE && null_out != INVALID_HANDLE_VALUE) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = null_out;
    si.hStdError = null_out;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                       &pi)) {
      CloseHandle(pi.hThread);
      result = pi.hProcess;
    }
  }
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  return result;
}

}  // namespace

void set_faults_for_test(Faults faults) {
  g_fail_assignment = faults.fail_assignment;
  g_fail_resume = faults.fail_resume;
}

Containment::Containment(HANDLE process) : process_(process) {
  if (process_ == nullptr) return;
  const DWORD pid = GetProcessId(process_);
  if (pid == 0) return;
  pid_ = pid;

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return;
  }
  DWORD error = ERROR_SUCCESS;
  if (g_fail_assignment) {
    error = ERROR_ACCESS_DENIED;
  } else if (!AssignProcessToJobObject(job, process_)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    core::diag("device exec runs without a job object: {}", {platform::windows_os::describe_error(error)});
    CloseHandle(job);
    return;
  }
  job_ = job;
}

Containment::~Containment() {
  if (!ended_) {
    if (job_) TerminateJobObject(job_, 1);
    if (process_) TerminateProcess(process_, 1);
  }
  if (job_) CloseHandle(job_);
  if (process_) CloseHandle(process_);
}

asio::awaitable<void> Containment::kill_tree() {
  if (job_) {
    // Everything in the job ends, also processes whose parent has already exited.
    TerminateJobObject(job_, 1);
  } else if (pid_) {
    co_await wait_for(start_taskkill(*pid_));
  }
  if (process_) {
    TerminateProcess(process_, 1);  // already ended is fine
    co_await wait_for(duplicate(process_));
  }
  ended_ = true;
  if (job_) {
    CloseHandle(job_);
    job_ = nullptr;
  }
}

std::expected<int, std::string> resume_process_threads(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(platform::windows_os::describe_error(GetLastError()));
  int resumed = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid || g_fail_resume) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    if (ResumeThread(thread) != static_cast<DWORD>(-1)) ++resumed;
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  if (resumed == 0) return std::unexpected(std::string("no_thread"));
  return resumed;
}

}  // namespace tovek::device::ops::containment
