// ODBC backend (unixODBC): SQL Server through FreeTDS or Microsoft's driver, and SQLite files through the
// SQLite ODBC driver. Parameters are bound positionally ("?"), values fetched column by column.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/codepage.h"
#include "db/backend.h"

namespace krx::db {
namespace {

constexpr int kMaxDiagRecords = 10;
constexpr SQLULEN kMaxInlineSize = 8000;  // longer text and bytes travel as (max) types

// --- errors -------------------------------------------------------------------------------------------------

// FreeTDS's own codes for a link that broke under a statement (read failed, write failed, unexpected
// EOF); it reports them with a warning state.
constexpr int kFreeTdsLinkErrors[] = {20004, 20006, 20017};

ErrorKind kindOf(const std::string& state, int native, Dialect dialect) {
  if (state.starts_with("08") || state == "HYT01") return ErrorKind::ConnectionLost;
  if (dialect == Dialect::MSSQL && std::ranges::find(kFreeTdsLinkErrors, native) != std::end(kFreeTdsLinkErrors)) {
    return ErrorKind::ConnectionLost;
  }
  if (state == "HYT00") return dialect == Dialect::MSSQL ? ErrorKind::TimedOut : ErrorKind::Busy;
  if (state == "HY008") return ErrorKind::Cancelled;
  if (dialect == Dialect::MSSQL && (native == 1205 || state == "40001")) return ErrorKind::Deadlock;
  if (dialect == Dialect::MSSQL && native == 1222) return ErrorKind::LockTimeout;
  if (state == "40001") return ErrorKind::Busy;
  if (state.starts_with("23")) return ErrorKind::Constraint;
  if (state.starts_with("42") || state == "37000") return ErrorKind::Syntax;
  if (dialect == Dialect::SQLite) {
    switch (native & 0xff) {  // the SQLite ODBC driver reports SQLite's result code
      case 5:
      case 6: return ErrorKind::Busy;
      case 19: return ErrorKind::Constraint;
      case 1: return ErrorKind::Syntax;  // the driver may defer preparing to the first execution
      default: break;
    }
  }
  return ErrorKind::Other;
}

enum class Phase { Connecting, Preparing, Running };

DbError diagError(SQLSMALLINT type, SQLHANDLE handle, Dialect dialect, std::string_view fallback,
                  Phase phase = Phase::Running) {
  std::string message;
  std::string firstState, errorState;
  int firstNative = 0, errorNative = 0;
  for (SQLSMALLINT rec = 1; rec <= kMaxDiagRecords; ++rec) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::string text(512, '\0');
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, rec, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLSMALLINT>(text.size()), &len);
    if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(text.size())) {
      text.assign(static_cast<std::size_t>(len) + 1, '\0');
      rc = SQLGetDiagRec(type, handle, rec, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), &len);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)), text.size()));
    const std::string st(reinterpret_cast<const char*>(state));
    if (rec == 1) {
      firstState = st;
      firstNative = native;
    }
    if (errorState.empty() && !st.starts_with("01")) {
      errorState = st;
      errorNative = native;
    }
    if (!message.empty()) message += '\n';
    message += text;
  }
  if (errorState.empty()) {
    errorState = firstState;
    errorNative = firstNative;
  }
  if (message.empty()) message = std::string(fallback);
  const ErrorKind kind = phase == Phase::Connecting
                             ? ErrorKind::ConnectionLost
                             : kindOf(errorState, errorNative, dialect);
  return DbError(kind, std::move(message), errorState, errorNative);
}

// --- handles -----------------------------------------------------------------------------------------------

struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  ~OdbcLink() {
    if (connected) SQLDisconnect(dbc);  // closing: a failure leaves nothing to clean up
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

struct StmtFree {
  void operator()(SQLHSTMT s) const noexcept { SQLFreeHandle(SQL_HANDLE_STMT, s); }
};
using StmtHandle = std::unique_ptr<void, StmtFree>;


// --- connect with a hard time limit ---------------------------------------------------------------------------
// A driver may ignore its login time-out (a server that accepts TCP and never answers); the connect then
// runs on a thread of its own and is abandoned at the limit or when the process stops. The abandoned thread
// releases its handles whenever the driver returns.

struct ConnectLimits {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t abortGeneration = 0;  // guarded by mutex
};

ConnectLimits& connectLimits() {
  static ConnectLimits* limits = new ConnectLimits;  // never destroyed: abandoned connects may outlive main
  return *limits;
}

struct ConnectAttempt {
  std::shared_ptr<OdbcLink> link;
  std::string connectionString;
  SQLRETURN rc = SQL_ERROR;
  bool done = false;       // guarded by connectLimits().mutex
  bool abandoned = false;  // guarded by connectLimits().mutex
};

// The wide call: the driver then reads every character of the string (a password "senhaç" reaches the
// server as written, where the narrow call lets FreeTDS read the UTF-8 bytes as ISO-8859-1).
void runConnect(const std::shared_ptr<ConnectAttempt>& attempt) {
  SQLSMALLINT outLen = 0;
  std::u16string wide = base::Utf8ToUtf16(attempt->connectionString);
  const SQLRETURN rc = SQLDriverConnectW(attempt->link->dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                         static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, &outLen,
                                         SQL_DRIVER_NOPROMPT);
  std::fill(wide.begin(), wide.end(), u'\0');  // the password is not left behind in freed memory
  std::shared_ptr<OdbcLink> orphan;  // released after the lock: nobody waits for it any more
  auto& limits = connectLimits();
  std::lock_guard lock(limits.mutex);
  attempt->rc = rc;
  attempt->done = true;
  if (attempt->abandoned) {
    attempt->link->connected = SQL_SUCCEEDED(rc);
    orphan = std::move(attempt->link);
  }
  limits.cv.notify_all();
}

// --- statements running now: cancelled when the service stops ---------------------------------------------------

struct RunningStatements {
  std::mutex mutex;
  std::unordered_map<SQLHSTMT, std::string> texts;  // guarded by mutex: "definition: statement"
};

RunningStatements& runningStatements() {
  static RunningStatements* running = new RunningStatements;  // never destroyed: used until the process ends
  return *running;
}

// Marks a SQL Server statement as running for the length of one call (execute or fetch). Statements of the
// SQLite ODBC driver are not tracked: a file database has no server to wait on.
class RunningScope {
 public:
  RunningScope(SQLHSTMT stmt, const std::string& label, const std::string& sql, Dialect dialect)
      : stmt_(dialect == Dialect::MSSQL ? stmt : SQL_NULL_HSTMT) {
    if (stmt_ == SQL_NULL_HSTMT) return;
    auto& r = runningStatements();
    std::lock_guard lock(r.mutex);
    r.texts[stmt_] = label + ": " + sql;
  }
  ~RunningScope() {
    if (stmt_ == SQL_NULL_HSTMT) return;
    auto& r = runningStatements();
    std::lock_guard lock(r.mutex);
    r.texts.erase(stmt_);
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  SQLHSTMT stmt_;
};

// --- what each SQL Server says about itself ------------------------------------------------------------------

struct ServerFacts {
  std::mutex mutex;
  std::unordered_map<std::string, long long> offsets;  // guarded by mutex: definition → seconds last logged
};

void reportServer(const std::string& database, double offsetSeconds, int snapshotReads) {
  static ServerFacts* facts = new ServerFacts;  // never destroyed: links open until the process ends
  const long long offset = std::llround(offsetSeconds);
  bool first = false;
  {
    std::lock_guard lock(facts->mutex);
    const auto it = facts->offsets.find(database);
    first = it == facts->offsets.end();
    if (!first && std::llabs(it->second - offset) < 2) return;
    facts->offsets[database] = offset;
  }
  const std::string sign = offset >= 0 ? "+" : "-";
  std::string line = "Relógio do SQL Server do banco " + database + ": " + sign + std::to_string(std::llabs(offset)) +
                     " s em relação a esta máquina";
  if (std::llabs(offset) > 60) {
    line = "ATENÇÃO: " + line + "; as datas gravadas por esta máquina e as de GETDATE() não concordam";
  }
  logLine(line);
  if (first && snapshotReads == 0) {
    logLine("ATENÇÃO: banco " + database +
            " sem READ_COMMITTED_SNAPSHOT: as leituras dos motores disputam bloqueios com os usuários");
  } else if (first && snapshotReads == 1) {
    logLine("Banco " + database + " com READ_COMMITTED_SNAPSHOT");
  }
}

void cancelRunningStatements() {
  std::vector<std::string> cancelled;
  {
    auto& r = runningStatements();
    std::lock_guard lock(r.mutex);  // the owners wait here to leave their call: the handles stay valid
    for (const auto& [stmt, text] : r.texts) {
      if (SQL_SUCCEEDED(SQLCancel(stmt))) cancelled.push_back(text);
    }
  }
  for (const auto& text : cancelled) {
    std::string oneLine = text.substr(0, 300);
    std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    logLine("Comando cancelado na parada do serviço: " + oneLine);
  }
}

// --- statements ---------------------------------------------------------------------------------------------

enum class FetchAs { Integer, Double, Char, WideChar, Binary, Timestamp, Time, TimestampOffset };

// SQL Server's own types as Microsoft's driver and FreeTDS report them (sqlncli.h).
constexpr SQLSMALLINT kSqlSsTime2 = -154;
constexpr SQLSMALLINT kSqlSsTimestampOffset = -155;

// Text forms of time and datetimeoffset: "hh:mm:ss[.fffffff]" and "yyyy-mm-dd hh:mm:ss[.fffffff] +hh:mm".
// Returns false when the text is not one.
bool parseClock(std::string_view t, int& hour, int& minute, int& second, int& millisecond) {
  if (t.size() < 8 || t[2] != ':' || t[5] != ':') return false;
  const auto two = [&](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  hour = two(0);
  minute = two(3);
  second = two(6);
  double fraction = 0, scale = 0.1;
  for (std::size_t i = 9; t.size() > 8 && t[8] == '.' && i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
    fraction += (t[i] - '0') * scale;
    scale /= 10;
  }
  millisecond = std::min(999, static_cast<int>(fraction * 1000 + 0.5));
  return hour < 24 && minute < 60 && second < 60;
}

std::optional<TDateTime> timeOfDay(std::string_view t) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (!parseClock(t, h, m, s, ms)) return std::nullopt;
  return encodeTime(h, m, s, ms);
}

// The date and time as written in the column's own offset (the offset itself is dropped).
std::optional<TDateTime> localPartOf(std::string_view t) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int h = 0, m = 0, s = 0, ms = 0;
  const auto end = t.find(' ', 11);
  if (!parseClock(t.substr(11, end == std::string_view::npos ? std::string_view::npos : end - 11), h, m, s, ms)) {
    return std::nullopt;
  }
  const int year = std::atoi(std::string(t.substr(0, 4)).c_str());
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return encodeDateTime(year, month, day, h, m, s, ms);
}

FetchAs fetchTypeOf(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, Dialect dialect) {
  switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return FetchAs::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return digits == 0 && size > 0 && size <= 18 ? FetchAs::Integer : FetchAs::Double;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return FetchAs::Double;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return FetchAs::Binary;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return FetchAs::WideChar;
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case kSqlSsTime2: return dialect == Dialect::SQLite ? FetchAs::Char : FetchAs::Time;
    case kSqlSsTimestampOffset: return dialect == Dialect::SQLite ? FetchAs::Char : FetchAs::TimestampOffset;
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
      // SQLite keeps dates as TDateTime numbers whatever the declared type.
      return dialect == Dialect::SQLite ? FetchAs::Double : FetchAs::Timestamp;
    default: return FetchAs::Char;
  }
}

struct ParamBuf {
  SQLLEN ind = 0;
  union {
    SQLINTEGER i32;
    SQLBIGINT i64;
    SQLDOUBLE d;
    SQL_TIMESTAMP_STRUCT ts;
  } num{};
  std::string text;
  Bytes bytes;
};

class OdbcStatement final : public BackendStatement {
 public:
  OdbcStatement(std::shared_ptr<OdbcLink> link, Dialect dialect, StmtHandle stmt, std::string sql,
                std::vector<std::size_t> order, bool direct, std::shared_ptr<const std::string> label)
      : link_(std::move(link)), dialect_(dialect), stmt_(std::move(stmt)), sql_(std::move(sql)),
        order_(std::move(order)), direct_(direct), label_(std::move(label)), params_(order_.size()) {}

  void execute(const std::vector<Value>& values, bool wantRows) override {
    reset();
    SQLHSTMT s = stmt_.get();
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::size_t vi = order_[k];
      bindParam(static_cast<SQLUSMALLINT>(k + 1), vi < values.size() ? values[vi] : Value{}, params_[k]);
    }
    countStatement();
    if (prepareAgain_) {
      if (!SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(sql_.data()), static_cast<SQLINTEGER>(sql_.size())))) {
        throw diagError(SQL_HANDLE_STMT, s, dialect_, "SQLPrepare failed", Phase::Preparing);
      }
      prepareAgain_ = false;
    }
    const RunningScope running(s, *label_, sql_, dialect_);
    SQLRETURN rc = direct_ ? SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql_.data()),
                                           static_cast<SQLINTEGER>(sql_.size()))
                           : SQLExecute(s);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw error();
    active_ = true;
    finished_ = false;
    changes_ = 0;
    columns_.clear();
    for (;;) {
      SQLSMALLINT cols = 0;
      if (!SQL_SUCCEEDED(SQLNumResultCols(s, &cols))) throw error();
      if (cols > 0) {
        if (wantRows) {
          describe(cols);
          return;
        }
      } else {
        SQLLEN n = -1;
        if (SQL_SUCCEEDED(SQLRowCount(s, &n)) && n >= 0) changes_ = n;
      }
      rc = SQLMoreResults(s);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw error();
    }
    reset();
  }

  bool hasResult() const override { return !columns_.empty(); }
  const std::vector<std::string>& columns() const override { return columns_; }

  bool fetch(std::vector<Value>& row) override {
    if (!active_ || columns_.empty()) return false;
    SQLHSTMT s = stmt_.get();
    const RunningScope running(s, *label_, sql_, dialect_);
    const SQLRETURN rc = SQLFetch(s);
    if (rc == SQL_NO_DATA) {
      finished_ = true;
      finishResults();
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) throw error();
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = readColumn(static_cast<SQLUSMALLINT>(i + 1));
    return true;
  }

  std::int64_t rowsAffected() const override { return changes_; }

  void reset() noexcept override {
    if (active_) {
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);  // closing a cursor: no error worth reporting
      active_ = false;
      // The SQLite ODBC driver resumes a result closed before its end at the next SQLExecute instead of
      // starting it again; preparing the text anew starts it again.
      prepareAgain_ = !direct_ && dialect_ == Dialect::SQLite && !columns_.empty() && !finished_;
    }
  }

 private:
  DbError error() const { return diagError(SQL_HANDLE_STMT, stmt_.get(), dialect_, "ODBC statement failed"); }

  // Runs what follows the result set in the same text, so that its errors surface, then closes the cursor.
  void finishResults() {
    SQLHSTMT s = stmt_.get();
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(s);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        DbError e = error();
        reset();
        throw e;
      }
    }
    reset();
  }

  void describe(SQLSMALLINT cols) {
    columns_.resize(static_cast<std::size_t>(cols));
    kinds_.resize(static_cast<std::size_t>(cols));
    for (SQLSMALLINT i = 1; i <= cols; ++i) {
      std::string name(256, '\0');
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLRETURN rc = SQLDescribeCol(stmt_.get(), static_cast<SQLUSMALLINT>(i), reinterpret_cast<SQLCHAR*>(name.data()),
                                    static_cast<SQLSMALLINT>(name.size()), &nameLen, &type, &size, &digits, &nullable);
      if (SQL_SUCCEEDED(rc) && nameLen >= static_cast<SQLSMALLINT>(name.size())) {
        name.assign(static_cast<std::size_t>(nameLen) + 1, '\0');
        rc = SQLDescribeCol(stmt_.get(), static_cast<SQLUSMALLINT>(i), reinterpret_cast<SQLCHAR*>(name.data()),
                            static_cast<SQLSMALLINT>(name.size()), &nameLen, &type, &size, &digits, &nullable);
      }
      if (!SQL_SUCCEEDED(rc)) throw error();
      name.resize(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLen, 0)));
      columns_[static_cast<std::size_t>(i - 1)] = std::move(name);
      kinds_[static_cast<std::size_t>(i - 1)] = fetchTypeOf(type, size, digits, dialect_);
    }
  }

  Value readColumn(SQLUSMALLINT col) {
    SQLHSTMT s = stmt_.get();
    SQLLEN ind = 0;
    switch (kinds_[col - 1]) {
      case FetchAs::Integer: {
        SQLBIGINT v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, col, SQL_C_SBIGINT, &v, 0, &ind))) throw error();
        return ind == SQL_NULL_DATA ? Value{} : Value(static_cast<std::int64_t>(v));
      }
      case FetchAs::Double: {
        SQLDOUBLE v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, col, SQL_C_DOUBLE, &v, 0, &ind))) throw error();
        return ind == SQL_NULL_DATA ? Value{} : Value(static_cast<double>(v));
      }
      case FetchAs::Timestamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(s, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) throw error();
        if (ind == SQL_NULL_DATA) return Value{};
        const int ms = static_cast<int>(std::min<SQLUINTEGER>(999, (ts.fraction + 500'000) / 1'000'000));
        return Value::date(encodeDateTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ms));
      }
      case FetchAs::Char: {
        std::string out;
        return readChunks<char>(col, SQL_C_CHAR, out) ? Value(std::move(out)) : Value{};
      }
      case FetchAs::Time:
      case FetchAs::TimestampOffset: {
        std::string out;
        if (!readChunks<char>(col, SQL_C_CHAR, out)) return Value{};
        const auto t = kinds_[col - 1] == FetchAs::Time ? timeOfDay(out) : localPartOf(out);
        if (!t) throw DbError(ErrorKind::Other, "Valor de data/hora não reconhecido na coluna " + columns_[col - 1] + ": " + out);
        return Value::date(*t);
      }
      case FetchAs::WideChar: {
        std::u16string out;
        return readChunks<char16_t>(col, SQL_C_WCHAR, out) ? Value(base::Utf16ToUtf8(out)) : Value{};
      }
      case FetchAs::Binary: {
        std::basic_string<std::uint8_t> out;
        if (!readChunks<std::uint8_t>(col, SQL_C_BINARY, out)) return Value{};
        return Value(Bytes(out.begin(), out.end()));
      }
    }
    return Value{};
  }

  // Reads a long value piece by piece; false for null. Character types carry a terminator in each piece.
  template <typename Unit>
  bool readChunks(SQLUSMALLINT col, SQLSMALLINT cType, std::basic_string<Unit>& out) {
    constexpr bool terminated = !std::is_same_v<Unit, std::uint8_t>;
    constexpr std::size_t kUnits = 2048;
    Unit buf[kUnits];
    for (;;) {
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(stmt_.get(), col, cType, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw error();
      if (ind == SQL_NULL_DATA) return false;
      const std::size_t room = terminated ? kUnits - 1 : kUnits;
      std::size_t units = room;
      if (ind != SQL_NO_TOTAL && static_cast<std::size_t>(ind) / sizeof(Unit) < room) {
        units = static_cast<std::size_t>(ind) / sizeof(Unit);
      }
      out.append(buf, units);
      if (rc == SQL_SUCCESS) break;
    }
    return true;
  }

  void bindParam(SQLUSMALLINT n, const Value& value, ParamBuf& p) {
    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
    SQLULEN size = 1;
    SQLPOINTER ptr = nullptr;
    SQLLEN len = 0;
    static std::uint8_t emptyBytes = 0;
    const auto& v = value.storage();
    switch (v.index()) {
      case 1: {
        const std::int64_t i = std::get<std::int64_t>(v);
        if (i >= INT32_MIN && i <= INT32_MAX) {
          p.num.i32 = static_cast<SQLINTEGER>(i);
          cType = SQL_C_SLONG;
          sqlType = SQL_INTEGER;
          size = 10;
        } else {
          p.num.i64 = i;
          cType = SQL_C_SBIGINT;
          sqlType = SQL_BIGINT;
          size = 19;
        }
        ptr = &p.num;
        p.ind = 0;
        break;
      }
      case 2:
      case 5: {
        p.num.d = v.index() == 2 ? std::get<double>(v) : std::get<DateTimeValue>(v).value;
        if (v.index() == 5 && dialect_ == Dialect::MSSQL) {
          bindTimestamp(p, p.num.d);
          cType = SQL_C_TYPE_TIMESTAMP;
          sqlType = SQL_TYPE_TIMESTAMP;
          size = 23;
          digits = 3;
        } else {
          cType = SQL_C_DOUBLE;
          sqlType = SQL_DOUBLE;
          size = 15;
        }
        ptr = &p.num;
        p.ind = 0;
        break;
      }
      case 3: {
        p.text = std::get<std::string>(v);
        ptr = p.text.data();
        len = static_cast<SQLLEN>(p.text.size());
        p.ind = len;
        // One declared size for every text up to the inline limit: SQL Server caches one plan per
        // declaration, and a size per text length would fill its plan cache with copies.
        size = p.text.size() > kMaxInlineSize ? std::max<SQLULEN>(p.text.size(), 1) : kMaxInlineSize;
        sqlType = p.text.size() > kMaxInlineSize ? SQL_LONGVARCHAR : SQL_VARCHAR;
        break;
      }
      case 4: {
        p.bytes = std::get<Bytes>(v);
        ptr = p.bytes.empty() ? &emptyBytes : p.bytes.data();
        len = static_cast<SQLLEN>(p.bytes.size());
        p.ind = len;
        size = p.bytes.size() > kMaxInlineSize ? std::max<SQLULEN>(p.bytes.size(), 1) : kMaxInlineSize;
        cType = SQL_C_BINARY;
        sqlType = p.bytes.size() > kMaxInlineSize ? SQL_LONGVARBINARY : SQL_VARBINARY;
        break;
      }
      default:
        p.ind = SQL_NULL_DATA;
        ptr = &emptyBytes;
        break;
    }
    const SQLRETURN rc = SQLBindParameter(stmt_.get(), n, SQL_PARAM_INPUT, cType, sqlType, size, digits, ptr, len,
                                          &p.ind);
    if (!SQL_SUCCEEDED(rc)) throw error();
  }

  static void bindTimestamp(ParamBuf& p, TDateTime t) {
    const DateParts d = decodeDate(t);
    const TimeParts tm = decodeTime(t);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(d.year);
    ts.month = static_cast<SQLUSMALLINT>(d.month);
    ts.day = static_cast<SQLUSMALLINT>(d.day);
    ts.hour = static_cast<SQLUSMALLINT>(tm.hour);
    ts.minute = static_cast<SQLUSMALLINT>(tm.minute);
    ts.second = static_cast<SQLUSMALLINT>(tm.second);
    ts.fraction = static_cast<SQLUINTEGER>(tm.millisecond) * 1'000'000;
    p.num.ts = ts;
  }

  std::shared_ptr<OdbcLink> link_;  // keeps the connection alive while the statement exists
  Dialect dialect_;
  StmtHandle stmt_;
  std::string sql_;
  std::vector<std::size_t> order_;
  bool direct_;
  std::shared_ptr<const std::string> label_;  // the definition's name, for the log of a cancel
  std::vector<ParamBuf> params_;
  std::vector<std::string> columns_;
  std::vector<FetchAs> kinds_;
  bool active_ = false;
  bool finished_ = false;      // the current result was read to its end
  bool prepareAgain_ = false;  // see reset()
  std::int64_t changes_ = 0;
};

class OdbcBackend final : public Backend {
 public:
  OdbcBackend(Dialect dialect, std::string connectionString, int loginTimeout, std::string name)
      : dialect_(dialect), connectionString_(std::move(connectionString)), loginTimeout_(loginTimeout),
        name_(std::make_shared<const std::string>(std::move(name))) {}
  ~OdbcBackend() override { close(); }

  Dialect dialect() const override { return dialect_; }
  ParamStyle paramStyle() const override { return ParamStyle::Positional; }
  bool isOpen() const override { return link_ != nullptr; }
  /// The driver's own view of the link (SQL_ATTR_CONNECTION_DEAD, answered without a round trip); a
  /// driver that cannot tell is trusted, and a link that died unnoticed fails its next statement, which
  /// reconnects once.
  bool alive() const override {
    if (!link_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(link_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
  }
  // Statements of the SQLite ODBC driver kept across transactions left the file locked for other
  // connections; SQL Server's are kept.
  bool keepsStatements() const override { return dialect_ == Dialect::MSSQL; }

  void open() override {
    close();
    auto link = std::make_shared<OdbcLink>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->env))) {
      throw DbError(ErrorKind::ConnectionLost, "Não foi possível iniciar o ODBC (SQLAllocHandle)");
    }
    SQLSetEnvAttr(link->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, link->env, &link->dbc))) {
      throw diagError(SQL_HANDLE_ENV, link->env, dialect_, "SQLAllocHandle failed", Phase::Connecting);
    }
    if (loginTimeout_ > 0) {
      SQLSetConnectAttr(link->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)), 0);
    }
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->link = link;
    attempt->connectionString = connectionString_;
    link.reset();
    auto& limits = connectLimits();
    std::unique_lock lock(limits.mutex);
    const std::uint64_t generation = limits.abortGeneration;
    std::thread([attempt] { runConnect(attempt); }).detach();
    // The driver's own time-out answers first with its message; this limit is for drivers that hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(loginTimeout_ + 2);
    const auto finished = [&] { return attempt->done || limits.abortGeneration != generation; };
    if (loginTimeout_ > 0) {
      limits.cv.wait_until(lock, deadline, finished);
    } else {
      limits.cv.wait(lock, finished);
    }
    if (!attempt->done) {
      attempt->abandoned = true;
      if (limits.abortGeneration != generation) {
        throw DbError(ErrorKind::ConnectionLost, "Conexão cancelada: o serviço está parando");
      }
      throw DbError(ErrorKind::ConnectionLost, "Tempo esgotado ao conectar com o servidor de banco de dados (" +
                                                   std::to_string(loginTimeout_) + " s)");
    }
    lock.unlock();
    link = std::move(attempt->link);
    const SQLRETURN rc = attempt->rc;
    if (!SQL_SUCCEEDED(rc)) throw diagError(SQL_HANDLE_DBC, link->dbc, dialect_, "SQLDriverConnect failed", Phase::Connecting);
    link->connected = true;
    if (dialect_ == Dialect::MSSQL) setSessionOptions(*link);
    link_ = std::move(link);
    inTransaction_ = false;
    newGeneration();
    if (dialect_ == Dialect::MSSQL) inspectServer();
  }

  void close() noexcept override {
    if (link_ && inTransaction_) rollback();
    statementCache_.clear();
    link_.reset();  // disconnects when the last statement prepared on it is gone
    inTransaction_ = false;
  }

  std::unique_ptr<BackendStatement> prepare(const std::string& sql, std::vector<std::size_t> order) override {
    SQLHSTMT raw = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc, &raw))) {
      throw diagError(SQL_HANDLE_DBC, link_->dbc, dialect_, "SQLAllocHandle failed");
    }
    StmtHandle stmt(raw);
    if (dialect_ == Dialect::MSSQL) {
      if (const int limit = mssqlSettings().statementTimeoutSeconds; limit > 0) {
        SQLSetStmtAttr(raw, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limit)), 0);
      }
    }
    // SQL Server gets the text as a batch on every execution (its plan cache does the rest); session-scoped
    // objects such as #temp tables then live as they would in a query window.
    const bool direct = dialect_ == Dialect::MSSQL;
    if (!direct) {
      std::string text = sql;
      if (!SQL_SUCCEEDED(SQLPrepare(raw, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())))) {
        throw diagError(SQL_HANDLE_STMT, raw, dialect_, "SQLPrepare failed", Phase::Preparing);
      }
    }
    return std::make_unique<OdbcStatement>(link_, dialect_, std::move(stmt), sql, std::move(order), direct, name_);
  }

  void beginTransaction() override {
    setAutoCommit(false);
    inTransaction_ = true;
  }
  void commit() override {
    endTransaction(SQL_COMMIT);
    inTransaction_ = false;
    setAutoCommit(true);
  }
  void rollback() noexcept override {
    if (!link_ || !inTransaction_) return;
    inTransaction_ = false;
    try {
      endTransaction(SQL_ROLLBACK);
      setAutoCommit(true);
    } catch (const DbError&) {
      // a connection that cannot roll back has lost the transaction anyway
    }
  }

 private:
  // What each new link tells about its server: how far its clock (GETDATE(), which the engines' statements
  // compare with the host's dates) is from this host's, and whether reads use row versions. Logged for the
  // first link of a database and again when the offset moved; a server that does not answer the question is
  // left alone (the link itself works).
  void inspectServer() {
    try {
      auto st = prepare("select GETDATE() as AGORA, (select cast(is_read_committed_snapshot_on as int) from "
                        "sys.databases where name = db_name()) as RCSI",
                        {});
      const TDateTime before = now();
      st->execute({}, true);
      std::vector<Value> row;
      if (!st->hasResult() || !st->fetch(row) || row.size() < 2) return;
      const TDateTime after = now();
      st->reset();
      const double offsetSeconds = (row[0].asDateTime() - (before + after) / 2) * 86400.0;
      reportServer(*name_, offsetSeconds, row[1].isNull() ? -1 : static_cast<int>(row[1].asInteger()));
    } catch (const DbError& e) {
      logLine("Não foi possível ler o relógio do SQL Server do banco " + *name_ + ": " + e.what());
    }
  }

  void setSessionOptions(OdbcLink& link) {
    SQLHSTMT raw = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link.dbc, &raw))) {
      throw diagError(SQL_HANDLE_DBC, link.dbc, dialect_, "SQLAllocHandle failed", Phase::Connecting);
    }
    StmtHandle stmt(raw);
    std::string sql = mssqlSessionOptions(mssqlSettings());
    const SQLRETURN rc = SQLExecDirect(raw, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      throw diagError(SQL_HANDLE_STMT, raw, dialect_, "SET options failed", Phase::Connecting);
    }
  }

  void setAutoCommit(bool on) {
    const auto v = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(link_->dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(v)), 0))) {
      throw diagError(SQL_HANDLE_DBC, link_->dbc, dialect_, "SQL_ATTR_AUTOCOMMIT failed");
    }
  }
  void endTransaction(SQLSMALLINT what) {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, link_->dbc, what))) {
      throw diagError(SQL_HANDLE_DBC, link_->dbc, dialect_, "SQLEndTran failed");
    }
  }

  Dialect dialect_;
  std::string connectionString_;
  int loginTimeout_;
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<OdbcLink> link_;
};

}  // namespace

void abortConnects() {
  {
    auto& limits = connectLimits();
    std::lock_guard lock(limits.mutex);
    ++limits.abortGeneration;
    limits.cv.notify_all();
  }
  cancelRunningStatements();
}

std::unique_ptr<Backend> makeOdbcBackend(Dialect dialect, std::string connectionString, int loginTimeoutSeconds,
                                         std::string name) {
  return std::make_unique<OdbcBackend>(dialect, std::move(connectionString), loginTimeoutSeconds, std::move(name));
}

}  // namespace krx::db
