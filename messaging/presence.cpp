// Presence facts: user, computer, IPv4 and MAC address.
#include "messaging/presence.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace krx::messaging {

std::string NomeUsuarioSistema() {
  // The buffer size comes from sysconf; when sysconf gives no limit (-1), 16384 bytes are used.
  long tamanho = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(tamanho > 0 ? tamanho : 16384));
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr && res->pw_name != nullptr) {
    return res->pw_name;
  }
  // If the password database has no entry for the effective uid, the USER environment variable is
  // used, then "".
  const char* usuario = std::getenv("USER");
  return usuario != nullptr ? usuario : "";
}

std::string NomeComputador() {
  char buf[256] = {};
  // One byte is held back from gethostname so the zeroed buffer always ends in a NUL, even when a
  // long name is cut short.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string EnderecoIPv4Local() {
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) return "127.0.0.1";
  // The guard frees the interface list on every return, including the early return inside the
  // loop.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guarda(lista, &freeifaddrs);
  for (ifaddrs* i = lista; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char texto[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, texto, sizeof texto) != nullptr) return texto;
  }
  return "127.0.0.1";
}

std::string EnderecoMac() {
  static std::mutex mutex;
  static std::string lembrado;
  // The mutex guards the remembered value; an empty result is not kept, so a later call tries
  // again.
  std::lock_guard lock(mutex);
  if (!lembrado.empty()) return lembrado;
  uuid_t a;
  uuid_t b;
  // Bytes 10 to 15 are the node field of a time-based UUID. A second UUID is made and compared,
  // and the value is accepted only when both carry the same node bytes.
  if (uuid_generate_time_safe(a) < 0 && uuid_is_null(a)) return {};
  uuid_generate_time(b);
  for (int i = 10; i < 16; ++i) {
    if (a[i] != b[i]) return {};
  }
  char texto[18];
  std::snprintf(texto, sizeof texto, "%02X-%02X-%02X-%02X-%02X-%02X", a[10], a[11], a[12], a[13], a[14], a[15]);
  lembrado = texto;
  return lembrado;
}

}  // namespace krx::messaging
