// Sockets of our own that no child process inherits: the web engine's helpers and the shell commands the
// device runs must never hold the gateway link.
#pragma once

#include <cstdint>
#include <expected>

namespace tovek::platform {

// A TCP socket of `address_family` (AF_INET or AF_INET6), created not inheritable in one step. The value
// is the system's handle (a file descriptor, or a SOCKET on Windows); the error is the system's code.
std::expected<std::uintptr_t, int> open_private_tcp_socket(int address_family);

// Closes a socket from open_private_tcp_socket that nothing else took over.
void close_private_tcp_socket(std::uintptr_t handle);

}  // namespace tovek::platform
