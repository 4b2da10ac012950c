// One running instance per user session: a named mutex says whether one runs; a second start hands its
// command-line arguments to the first instance's window (WM_COPYDATA) and ends.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/handle.h"

namespace tovek::shell_windows {

// What marks a hand-off among the messages the window receives.
inline constexpr ULONG_PTR kHandOffTag = 0x544F564B;  // "TOVK"

class SingleInstance {
 public:
  // The first instance holds the mutex named after `app_id` for as long as this object lives; a
  // second start gets nothing back.
  static std::optional<SingleInstance> claim(std::wstring_view app_id);

  SingleInstance(SingleInstance&& other) noexcept : mutex_(other.mutex_.release()) {}
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

 private:
  explicit SingleInstance(HANDLE mutex) : mutex_(mutex) {}
  core::windows_os::Handle mutex_;
};

// The arguments as the hand-off carries them: a JSON array of UTF-8 texts.
std::string encode_hand_off(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> decode_hand_off(std::string_view payload);

// Sends `args` to the first instance's window of class `window_class`, waiting a few seconds for that
// window while the first instance is still starting. False when no window took them.
bool hand_off_to_first_instance(std::wstring_view window_class, const std::vector<std::string>& args);

// The arguments of a WM_COPYDATA hand-off; nothing for any other copy-data message.
std::optional<std::vector<std::string>> received_hand_off(const COPYDATASTRUCT& data);

}  // namespace tovek::shell_windows
