#include "platform/sockets.h"

#include <winsock2.h>
#include <windows.h>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace tovek::platform {

std::expected<std::uintptr_t, int> open_private_tcp_socket(int address_family) {
  SOCKET s = ::WSASocketW(address_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems that do not know the flag: clear inheritance right after creation instead.
    s = ::WSASocketW(address_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s == INVALID_SOCKET) return std::unexpected(::WSAGetLastError());
  return static_cast<std::uintptr_t>(s);
}

void close_private_tcp_socket(std::uintptr_t handle) { ::closesocket(static_cast<SOCKET>(handle)); }

}  // namespace tovek::platform
