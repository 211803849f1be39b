// Per-text sums of the statement profile.
#include "db/statement_profile.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "base/thread_annotations.h"

namespace krx::db {
namespace {

// Running totals for one statement text: how many executions were recorded and their summed
// duration in nanoseconds.
struct Soma {
  std::uint64_t runs = 0;
  std::uint64_t nanoseconds = 0;
};

// Relaxed ordering is enough here because the flag publishes no other data; the sums are guarded
// by gMutex on their own.
std::atomic<bool> gAtivo{false};
base::Mutex gMutex;
std::unordered_map<std::string, Soma> gSomas GUARDED_BY(gMutex);

}  // namespace

void enableStatementProfile() { gAtivo.store(true, std::memory_order_relaxed); }

bool statementProfileEnabled() { return gAtivo.load(std::memory_order_relaxed); }

void recordStatementProfile(const char* sql, std::uint64_t nanoseconds) {
  base::MutexLock lock(gMutex);
  // A null text is recorded under the empty key, so every null text adds to one shared entry.
  Soma& s = gSomas[sql != nullptr ? sql : ""];
  ++s.runs;
  s.nanoseconds += nanoseconds;
}

std::vector<StatementProfileEntry> statementProfile() {
  std::vector<StatementProfileEntry> lista;
  {
    base::MutexLock lock(gMutex);
    lista.reserve(gSomas.size());
    for (const auto& [sql, soma] : gSomas) {
      // Nanoseconds become seconds here, e.g. 1500000000 ns gives 1.5.
      lista.push_back({sql, soma.runs, static_cast<double>(soma.nanoseconds) / 1e9});
    }
  }
  // The lock is already released, so sorting does not hold up threads that are recording.
  std::sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
  return lista;
}

void clearStatementProfile() {
  base::MutexLock lock(gMutex);
  gSomas.clear();
}

}  // namespace krx::db
