// What the agent and the small `tovek-exec-helper` program say to each other.
//
// The program runs as one long-lived supervisor, which the agent posix_spawns at the first "exec" (and
// again whenever it is gone): descriptor 3 is its control socket (SOCK_SEQPACKET), 0 to 2 are
// /dev/null. For every run the agent sends it one datagram, the byte kRunRequest with four descriptors
// (SCM_RIGHTS), in this order: the run's channel (SOCK_SEQPACKET), the write ends of the shell's output
// pipes, a memfd holding the launch (layout below) and, when the run has a control group, a descriptor
// of the group's folder. The supervisor forks a run helper for it, which makes itself a child subreaper
// and starts the shell; the run helper has the channel as descriptor 3, /dev/null as 0 and the pipes as
// 1 and 2. The shell joins the group before it runs anything of the command.
//
// On the channel the run helper reports (Report datagrams); the agent sends one byte to ask for the end
// of the tree, and its end closing (the agent ended or died) means the same.
//
// Launch layout: argc and envc as two native 32-bit unsigned numbers, then NUL-terminated strings: the
// working folder, the program, argc arguments (argv[0] included) and envc "NAME=value" entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace tovek::device::ops::helper_protocol {

inline constexpr int kChannelFd = 3;
inline constexpr char kProgramName[] = "tovek-exec-helper";
inline constexpr char kRunRequest = 'R';
inline constexpr int kRunDescriptors = 4;
inline constexpr int kRunDescriptorsWithGroup = 5;

// One message on a run's channel; a datagram of exactly this size.
struct Report {
  enum Kind : std::int32_t { helper = 1, started = 2, spawn_failed = 3, exited = 4, done = 5 };
  std::int32_t kind = 0;
  // helper: the run helper's pid, with a pidfd of it (SCM_RIGHTS) when the kernel gives one;
  // started: the shell's pid, with a pidfd of the shell likewise, sent by the shell's process itself
  //   before it executes the program, so no command code runs before the agent holds it;
  // spawn_failed: errno (also after started, when executing the program failed);
  // exited: the shell's wait status;
  // done: how many descendants could not be signalled. Sent by the run helper once the tree is ended,
  //   or by the supervisor once it has ended what a killed run helper left behind.
  std::int32_t value = 0;
};

// Sends `data` as one message with `count` descriptors attached (none when 0); sendmsg's result.
inline ssize_t send_with_descriptors(int socket, const void* data, std::size_t size, const int* fds, int count,
                                     int flags) {
  iovec io{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRunDescriptorsWithGroup)] = {};
  if (count > 0 && count <= kRunDescriptorsWithGroup) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  return ::sendmsg(socket, &msg, flags);
}

// What one received message brought: recvmsg's result (negative with errno set when it failed), how
// many descriptors were kept, and whether the kernel cut some off.
struct Received {
  ssize_t bytes = -1;
  int descriptors = 0;
  bool truncated = false;
};

// Receives one message into `data`, its descriptors close-on-exec; the first `Room` land in `fds`, any
// others are closed.
template <int Room>
Received receive_with_descriptors(int socket, void* data, std::size_t size, int (&fds)[Room], int flags) {
  iovec io{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * Room)];
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  Received got;
  got.bytes = ::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
  if (got.bytes <= 0) return got;
  got.truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const int here = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < here; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (got.descriptors < Room) {
        fds[got.descriptors++] = fd;
      } else {
        ::close(fd);
      }
    }
  }
  return got;
}

}  // namespace tovek::device::ops::helper_protocol
