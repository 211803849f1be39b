// Loopback ports.
#include "tests/support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace krx::testing {

// Binding to port 0 makes the kernel choose a free ephemeral port, which getsockname then reports;
// closing the socket releases it for the caller.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0) ::close(s);
    throw std::runtime_error("no free port");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

// A blocking connect: success means a listener accepted it. The connection is closed at once
// without sending anything.
bool portOpen(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

// sin_port stays 0 from the value-initialized address, so the kernel picks the port; getsockname
// reads it after listen.
SilentServer::SilentServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("silent server: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  // The thread starts only after listenFd_ and port_ are set, because run() reads them.
  thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
  // run() polls with a 100 ms timeout, so it sees stop_ within about that long and join returns.
  stop_.store(true);
  thread_.join();
  ::close(listenFd_);
}

std::string SilentServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void SilentServer::run() {
  // Entry 0 is always the listening socket; accepted clients are appended after it.
  std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
  while (!stop_.load()) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    // The loop runs backwards, so erasing entry i does not shift entries still to visit. New
    // clients are pushed past i and are first polled in the next round.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      if (i == 0) {
        const int c = ::accept(listenFd_, nullptr, nullptr);
        if (c >= 0) {
          fds.push_back({c, POLLIN, 0});
          connections_.fetch_add(1);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      // 0 means the peer closed, a negative value an error; either way the client is dropped.
      // Nothing is ever written back.
      if (r <= 0) {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(r));
    }
  }
  // Starts at 1 because the destructor closes the listening socket after join.
  for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
}

}  // namespace krx::testing
