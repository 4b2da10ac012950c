#include "platform/sockets.h"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovek::platform {

std::expected<std::uintptr_t, int> open_private_tcp_socket(int address_family) {
  // SOCK_CLOEXEC at creation: a fork in another thread between socket() and fcntl() would leak it.
  const int fd = ::socket(address_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(errno);
  return static_cast<std::uintptr_t>(fd);
}

void close_private_tcp_socket(std::uintptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace tovek::platform
