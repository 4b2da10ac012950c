/*
 * Decides through a named mutex which start is the first, and carries a later start's arguments to
 * it. The later start finds the first one's window by class and sends the arguments as a JSON
 * array in WM_COPYDATA; the receiving window reads them back with received_hand_off. The sender
 * counts the hand-off as done only when the window answers TRUE.
 */
#include "shell_windows/single_instance.h"

#include <boost/json.hpp>

#include "core/json.h"

namespace tovek::shell_windows {
namespace {

// 50 steps of 100 ms make about five seconds of waiting at most.
constexpr int kWindowWaitSteps = 50;
constexpr DWORD kWindowWaitStepMs = 100;
constexpr UINT kSendTimeoutMs = 5000;

}  // namespace

std::optional<SingleInstance> SingleInstance::claim(std::wstring_view app_id) {
  // "Local\" keeps it to this session: another user's instance is theirs.
  const std::wstring name = L"Local\\" + std::wstring(app_id) + L".instance";
  core::windows_os::Handle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  // CreateMutexW also succeeds when the mutex exists already, so only the last error tells a
  // second start from the first.
  if (!mutex.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
  return SingleInstance(mutex.release());
}

// The handle closes after the release.
SingleInstance::~SingleInstance() {
  // A moved-from object holds no handle and releases nothing. Windows lets only the owning thread
  // release a mutex, so the object must end on the thread that claimed it.
  if (mutex_.valid()) ReleaseMutex(mutex_.get());
}

std::string encode_hand_off(const std::vector<std::string>& args) {
  boost::json::array array;
  for (const auto& arg : args) array.emplace_back(arg);
  return boost::json::serialize(array);
}

std::optional<std::vector<std::string>> decode_hand_off(std::string_view payload) {
  auto parsed = core::json::parse_strict(payload);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& item : parsed->as_array()) {
    // One item that is not a string rejects the whole payload: ["a", 1] gives nothing, while []
    // gives an empty list.
    if (!item.is_string()) return std::nullopt;
    args.emplace_back(item.as_string());
  }
  return args;
}

bool hand_off_to_first_instance(std::wstring_view window_class, const std::vector<std::string>& args) {
  const std::wstring class_name(window_class);
  HWND window = nullptr;
  for (int i = 0; i < kWindowWaitSteps && window == nullptr; ++i) {
    window = FindWindowW(class_name.c_str(), nullptr);
    if (window == nullptr) Sleep(kWindowWaitStepMs);
  }
  if (window == nullptr) return false;
  // The first instance brings its own window forward; let it.
  DWORD first_process = 0;
  GetWindowThreadProcessId(window, &first_process);
  AllowSetForegroundWindow(first_process);
  const std::string payload = encode_hand_off(args);
  COPYDATASTRUCT data{};
  data.dwData = kHandOffTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = const_cast<char*>(payload.data());
  DWORD_PTR answer = 0;
  // The send is synchronous, so `payload` only has to live until it returns.
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &answer) != 0 &&
         answer == TRUE;
}

std::optional<std::vector<std::string>> received_hand_off(const COPYDATASTRUCT& data) {
  if (data.dwData != kHandOffTag || (data.cbData != 0 && data.lpData == nullptr)) return std::nullopt;
  return decode_hand_off(std::string_view(static_cast<const char*>(data.lpData), data.cbData));
}

}  // namespace tovek::shell_windows
