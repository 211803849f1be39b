// Identifiers.
#include "foundation/guid.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "base/clock.h"
#include "base/clock_microseconds.h"
#include "foundation/dates.h"

namespace krx::foundation {

namespace {

std::mt19937_64& randomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace

std::string TKRXGuid::New() {
  // The time digits change every 86.4 us of the clock (read to the microsecond: the millisecond clock of
  // stored dates would make every code wait for the next millisecond); a code made right after another
  // waits for the next change instead of a fixed millisecond, so that writing many rows one after the other
  // is not slowed.
  static std::atomic<long long> ultimo{0};
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  long long n = 0;
  for (;;) {
    const double dias = nowMicroseconds() - 41000.0;
    n = dias > 0 ? static_cast<long long>(std::floor(dias * 1000000000.0)) : 0;
    long long anterior = ultimo.load();
    if (n > anterior && ultimo.compare_exchange_strong(anterior, n)) break;
    if (n > anterior) continue;  // another thread took this value meanwhile
    if (std::chrono::steady_clock::now() >= limite) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  std::string texto;
  while (n > 34) {
    texto.insert(texto.begin(), kAlfabetoIdentificador[static_cast<std::size_t>(n % 34)]);
    n /= 34;
  }
  std::uniform_int_distribution<std::size_t> dist(0, kAlfabetoIdentificador.size() - 1);
  auto& engine = randomEngine();
  while (texto.size() < 15) texto.push_back(kAlfabetoIdentificador[dist(engine)]);
  return texto;
}

std::string TKRXGuid::NewClean() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto& engine = randomEngine();
  std::uint64_t hi = engine();
  std::uint64_t lo = engine();
  // Version 4 (random) and the RFC 4122 variant, as the platform's GUIDs.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(15 - i)] = kHex[(hi >> (4 * i)) & 0xF];
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(31 - i)] = kHex[(lo >> (4 * i)) & 0xF];
  return out;
}

std::string TKRXGuid::NewPMD() { return formatDateTime("yymmddhhnnsszzz", now()) + New(); }

std::string NovoIdentificador() { return TKRXGuid::New(); }

}  // namespace krx::foundation
