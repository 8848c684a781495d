/*
 * Turns NOTIFY_SOCKET into a non-blocking datagram socket and the bytes of its address, or records
 * in broken_ why there is none; Send addresses every datagram to that address and returns broken_
 * whenever no socket was made.
 */
#include "posix/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

namespace portlark {

std::optional<NotifySocket> NotifySocket::FromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return std::nullopt;
  NotifySocket socket;
  std::string address(name);
  if (address.front() == '@') {
    // The NUL keeps the length: "@ab" becomes the three bytes "\0ab", which Send marks as
    // abstract.
    address.front() = '\0';
  } else if (address.front() != '/') {
    // systemd 253 added vsock: addresses, for virtual machines; a service
    // started by Debian 12's systemd is never handed one.
    socket.broken_ =
        Status::Error("NOTIFY_SOCKET " + address + ": not a socket address Portlark knows",
                      "not a socket address Portlark knows", ErrorKind::kInvalid);
    return socket;
  }
  // A path needs room for its terminating NUL, so the address must be shorter than sun_path.
  if (address.size() >= sizeof(sockaddr_un::sun_path)) {
    socket.broken_ = PosixError("NOTIFY_SOCKET", ENAMETOOLONG);
    return socket;
  }
  socket.fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.fd_) {
    socket.broken_ = PosixError("socket", errno);
    return socket;
  }
  socket.address_ = std::move(address);
  return socket;
}

Status NotifySocket::Send(std::string_view message) const {
  if (!fd_) return broken_;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed, so a path is followed by a NUL inside sun_path.
  std::memcpy(addr.sun_path, address_.data(), address_.size());
  // An abstract name is exactly as long as given: no terminating NUL counts.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                                             (address_.front() == '\0' ? 0 : 1));
  const ssize_t sent = RetryOnEintr([&] {
    return ::sendto(fd_.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr), length);
  });
  if (sent < 0) return PosixError("send", errno);
  return Status::Ok();
}

}  // namespace portlark
