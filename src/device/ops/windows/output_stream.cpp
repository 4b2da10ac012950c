#include "device/ops/windows/output_stream.h"

#include <string>

#include "core/crypto.h"

namespace tovek::device::ops::exec_detail {

namespace asio = boost::asio;

// As large as one read of the capture, so a fast writer waits on the agent less often.
constexpr DWORD kPipeBytes = 64 * 1024;

bool create_output_pipe(PipePair& pipe) {
  const std::string digits = core::random_hex(8);
  if (digits.size() != 16) return false;
  const std::wstring name = L"\\\\.\\pipe\\tovek-exec-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::wstring(digits.begin(), digits.end());
  HANDLE read = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBytes, 0, nullptr);
  if (read == INVALID_HANDLE_VALUE) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write == INVALID_HANDLE_VALUE) {
    CloseHandle(read);
    return false;
  }
  pipe.read = read;
  pipe.write = write;
  return true;
}

OutputStream::OutputStream(const asio::any_io_executor& ex, HANDLE read_end) : pipe(ex), finished(ex) {
  boost::system::error_code ec;
  if (read_end != INVALID_HANDLE_VALUE) pipe.assign(read_end, ec);
  if (read_end == INVALID_HANDLE_VALUE || ec) {
    if (read_end != INVALID_HANDLE_VALUE && ec) CloseHandle(read_end);
    finished.notify();
  }
}

}  // namespace tovek::device::ops::exec_detail
