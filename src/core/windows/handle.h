// An owned Windows kernel handle, closed when it goes. Both of the API's "no handle" values count as
// invalid: CreateFileW fails with INVALID_HANDLE_VALUE, most other calls with null.
#pragma once

#include <windows.h>

namespace tovek::core::windows_os {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Hands the handle over to a new owner; this one then holds none.
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  // Closes it now, for a caller that must know the close succeeded (a written file's last data).
  bool close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace tovek::core::windows_os
