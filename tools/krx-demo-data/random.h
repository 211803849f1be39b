// Deterministic random numbers for the demo data: the engine is std::mt19937_64, whose sequence the
// standard fixes, and the distributions are written here because the standard library's differ between
// implementations. The same seed gives the same databases on every platform.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace krx::demodata {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  /// A generator for one independent stream (a table, a database) derived from a seed.
  Random(std::uint64_t seed, std::string_view stream) : engine_(mix(seed, stream)) {}

  std::uint64_t next() { return engine_(); }

  /// Uniform integer in [lo, hi] (lo <= hi), without modulo bias.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (span == 0) return static_cast<std::int64_t>(next());  // the whole 64-bit range
    const std::uint64_t threshold = (0 - span) % span;
    std::uint64_t r = next();
    while (r < threshold) r = next();
    return lo + static_cast<std::int64_t>(r % span);
  }

  /// Uniform real in [lo, hi).
  double real(double lo, double hi) {
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
    return lo + unit * (hi - lo);
  }

  /// True with probability p.
  bool chance(double p) { return real(0.0, 1.0) < p; }

  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(items.size()) - 1))];
  }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(N) - 1))];
  }

  /// SplitMix64 of the seed combined with an FNV-1a hash of the stream name.
  static std::uint64_t mix(std::uint64_t seed, std::string_view stream) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : stream) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    std::uint64_t z = seed ^ h;
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace krx::demodata
