// SQL Server functions for SQLite connections: the date functions (getdate, dateadd, datediff, datepart,
// year, month, day) with SQL Server's rules on TDateTime values, and the helpers the T-SQL translation emits
// (krx_datetime, krx_date, krx_format_date, krx_substring, krx_right, charindex, stuff, newid), and LIKE
// with SQL Server's rules ([a-z] classes; letters compared without case, also accented Latin-1 ones).
// The same code is built into the database layer (native connections) and into the loadable extension
// libkrx_sqlite_ext.so (connections opened through the SQLite ODBC driver).
#pragma once

struct sqlite3;

namespace krx::db {

/// The clock behind getdate(): the current local date and time as a TDateTime.
using NowFunction = double (*)();

/// Registers the function set on one connection; returns SQLITE_OK or the SQLite error code.
/// The last clock given is used by every connection of the module (one clock per process).
int registerKrxSqliteFunctions(sqlite3* db, NowFunction now);

}  // namespace krx::db

/// The process clock (krx::now()) for the loadable extension, which looks it up with dlsym when it is
/// loaded; executables linking the database layer export it.
extern "C" double krx_process_now();
