// "exec" on Windows: a hidden, non-interactive Windows PowerShell, created suspended, contained in a job
// object, then resumed; output read from two overlapped pipes in bounded form; the whole tree ended
// before the answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <winsock2.h>  // before windows.h, as Boost.Asio needs
#include <windows.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/json/object.hpp>

#include "core/windows/handle.h"
#include "device/ops/exec_request.h"
#include "device/ops/exec_run.h"
#include "device/ops/operations.h"
#include "device/ops/output_capture.h"
#include "device/ops/windows/containment.h"
#include "device/ops/windows/output_stream.h"
#include "device/ops/windows_command.h"
#include "platform/windows/files.h"
#include "platform/windows/wide_text.h"

namespace tovek::device::ops {
namespace {

namespace asio = boost::asio;
namespace win = platform::windows_os;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using exec_detail::collect_output;
using exec_detail::Event;
using exec_detail::OutputStream;
using exec_detail::PipePair;
using exec_detail::read_output;
using exec_detail::run_answer;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

OpError op_error(ResponseCode code, const char* message) { return OpError{code, message}; }

using core::windows_os::Handle;

std::vector<std::string> agent_environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) out.push_back(win::to_utf8(p));
  FreeEnvironmentStringsW(block);
  return out;
}

// "NAME=value" entries as a Unicode environment block: each entry ends in NUL, the block in one more.
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const auto& e : entries) {
    block += win::to_wide(e);
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Spawned {
  HANDLE process = nullptr;
  HANDLE stdout_read = INVALID_HANDLE_VALUE;
  HANDLE stderr_read = INVALID_HANDLE_VALUE;
};

// Creates the child suspended, with stdin on NUL and two fresh pipes; only those three handles are
// inherited, so concurrent runs never hold each other's pipes open.
std::optional<Spawned> spawn_suspended(const std::string& program, const std::string& command_line,
                                       const std::string& cwd, const std::wstring& environment) {
  PipePair out;
  PipePair err;
  if (!exec_detail::create_output_pipe(out)) return std::nullopt;
  Handle out_read(out.read), out_write(out.write);
  if (!exec_detail::create_output_pipe(err)) return std::nullopt;
  Handle err_read(err.read), err_write(err.write);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid()) return std::nullopt;

  HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  bool have_list = list_size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &list_size);
  if (have_list && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                              nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    have_list = false;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = have_list ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  if (have_list) si.lpAttributeList = list;

  // CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, plus what the block and list need.
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
  const std::wstring wide_program = win::to_wide(program);
  std::wstring line = win::to_wide(command_line);
  const std::wstring wide_cwd = win::to_wide(cwd);
  std::wstring env = environment;
  // A bare name is looked up the usual way; a chosen path is used as it is.
  const bool bare = program.find('\\') == std::string::npos;
  PROCESS_INFORMATION pi{};
  const BOOL created = CreateProcessW(bare ? nullptr : wide_program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                      env.data(), wide_cwd.c_str(), &si.StartupInfo, &pi);
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!created) return std::nullopt;
  CloseHandle(pi.hThread);  // the threads are resumed through the snapshot, after containment
  return Spawned{pi.hProcess, out_read.release(), err_read.release()};
  // The child's ends of the pipes close here, so the streams end when the child's tree is gone.
}

struct ExitState {
  explicit ExitState(const asio::any_io_executor& ex) : exited(ex) {}
  Event exited;
  bool has_code = false;
  DWORD code = 0;
};

// Takes ownership of `copy`, a waitable duplicate of the child's handle (or nothing).
asio::awaitable<void> watch_exit(HANDLE copy, std::shared_ptr<ExitState> state) {
  if (copy != nullptr) {
    asio::windows::object_handle waiter(co_await asio::this_coro::executor, copy);
    auto [ec] = co_await waiter.async_wait(kTuple);
    DWORD code = 0;
    if (!ec && GetExitCodeProcess(copy, &code)) {  // signalled: 259 is a real code here
      state->has_code = true;
      state->code = code;
    }
  }
  state->exited.notify();
}

}  // namespace

asio::awaitable<OpOutcome> exec_detail::run_exec(const OpsContext& context, const boost::json::value& args,
                                                 CancelSignal& cancel) {
  auto begun = start_exec(context, args, [](const std::string& path) {
    auto folder = win::entry_followed(win::to_wide(path));
    return folder && folder->is_folder;
  });
  if (!begun) co_return std::unexpected(begun.error());
  const ExecRequest& request = begun->request;
  const std::string& cwd = begun->cwd;

  const std::string& program = context.shell_program();
  const std::string line = windows_command_line(program, powershell_arguments(request.command));
  const std::wstring environment = environment_block(child_environment(agent_environment()));

  auto ex = co_await asio::this_coro::executor;
  const Clock::time_point start = Clock::now();
  auto spawned = spawn_suspended(program, line, cwd, environment);
  if (!spawned) co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));

  auto out = std::make_shared<OutputStream>(ex, spawned->stdout_read);
  auto err = std::make_shared<OutputStream>(ex, spawned->stderr_read);
  containment::Containment contained(spawned->process);
  if (!contained.process_id() || !containment::resume_process_threads(*contained.process_id())) {
    co_await contained.kill_tree();
    co_return std::unexpected(op_error(ResponseCode::error, "spawn_failed"));
  }

  asio::co_spawn(ex, read_output(out), asio::detached);
  asio::co_spawn(ex, read_output(err), asio::detached);
  auto exit_state = std::make_shared<ExitState>(ex);
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), contained.process(), GetCurrentProcess(), &copy,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    copy = nullptr;
  }
  asio::co_spawn(ex, watch_exit(copy, exit_state), asio::detached);

  asio::steady_timer limit(ex, context.timings().second * request.timeout_sec);
  bool timer_fired = false;
  co_await (exit_state->exited.wait() || [&]() -> asio::awaitable<void> {
    auto [ec] = co_await limit.async_wait(kTuple);
    if (!ec) timer_fired = true;
  }() || cancel.wait());

  // Several may be ready at once: cancellation first, then the time limit, then the exit.
  const bool cancelled = cancel.is_fired();
  const bool exited = exit_state->exited.is_set();
  const bool timed_out = !cancelled && !exited && timer_fired;
  const bool has_code = exit_state->has_code;
  const DWORD code = exit_state->code;

  // Whatever happened, nothing the command started outlives the answer.
  co_await contained.kill_tree();
  const auto exit_code = has_code ? std::optional<std::int64_t>(exit_code_as_signed(code)) : std::nullopt;
  CollectedOutput stdout_text = co_await collect_output(*out, context.timings().collect_bound);
  CollectedOutput stderr_text = co_await collect_output(*err, context.timings().collect_bound);
  co_return run_answer({cancelled, timed_out || !exited, true, exit_code}, std::move(stdout_text),
                       std::move(stderr_text), start);
}

}  // namespace tovek::device::ops
