// Time spent executing each statement text on SQLite links, summed per text: where a run's database time
// goes, for the benchmarks. Off by default; it costs a callback per statement while on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krx::db {

/// Profiles every SQLite link opened from now on (links already open are not affected). Thread-safe.
void enableStatementProfile();

/// One statement text (as SQLite ran it, after translation) and its executions so far.
struct StatementProfileEntry {
  std::string sql;
  std::uint64_t runs = 0;
  double seconds = 0;  // executing, from the first step to the reset (preparing not included)
};

/// Every text profiled so far, the most expensive first.
std::vector<StatementProfileEntry> statementProfile();
/// Forgets what was profiled so far (profiling stays on).
void clearStatementProfile();

/// Called by the SQLite backend: whether new links are to be profiled, and the time of one execution.
bool statementProfileEnabled();
void recordStatementProfile(const char* sql, std::uint64_t nanoseconds);

}  // namespace krx::db
