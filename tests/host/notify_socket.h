// systemd's notify socket as the tests see it: a datagram socket at a path, named to the server by
// NOTIFY_SOCKET, collecting what sd_notify sends.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace krx::testing {

class SocketNotify {
 public:
  explicit SocketNotify(std::filesystem::path caminho) : caminho_(std::move(caminho)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", caminho_.c_str());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("notify socket: " + caminho_.string());
    }
  }
  ~SocketNotify() { fechar(); }
  SocketNotify(const SocketNotify&) = delete;
  SocketNotify& operator=(const SocketNotify&) = delete;

  const std::filesystem::path& caminho() const { return caminho_; }

  /// The datagrams received since the last call.
  std::vector<std::string> receber() {
    std::vector<std::string> r;
    char buf[1024];
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) {
      r.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  /// Closes the socket: a sender blocked on a full queue gets an error instead of waiting for good.
  void fechar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path caminho_;
  int fd_ = -1;
};

}  // namespace krx::testing
