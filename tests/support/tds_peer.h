// A scripted SQL Server stand-in for the tests: a loopback listener that speaks enough TDS 7.4 for the
// FreeTDS ODBC driver to log in (pre-login without encryption, LOGIN7) and run SQL batches and
// sp_executesql calls. Each statement is answered by the first rule of the script whose text it contains:
// a result with chosen column types, a server error, silence (until the driver's attention) or a dropped
// link. Everything received is recorded. Connect with "Criptografia=request": the peer offers no TLS.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krx::testing {

/// One value of a result column: its TYPE_INFO and its encoded data, both as sent on the wire. Built by the
/// functions of namespace tds below.
struct TdsValue {
  std::string typeInfo;
  std::string data;
};

namespace tds {
TdsValue integer(std::int32_t v);
TdsValue bigint(std::int64_t v);
TdsValue bit(bool v);
TdsValue float8(double v);
/// decimal(`precision`, `scale`) holding `unscaled` / 10^scale.
TdsValue decimal(std::int64_t unscaled, int precision, int scale);
/// money holding `tenThousandths` / 10000.
TdsValue money(std::int64_t tenThousandths);
TdsValue datetime(int year, int month, int day, int hour, int minute, int second, int millisecond);
TdsValue smalldatetime(int year, int month, int day, int hour, int minute);
TdsValue date(int year, int month, int day);
/// time(7): `hundredNanos` since midnight.
TdsValue time(std::int64_t hundredNanos);
/// datetime2(7).
TdsValue datetime2(int year, int month, int day, std::int64_t hundredNanos);
/// datetimeoffset(7): the local date and time of an offset of `offsetMinutes` from UTC.
TdsValue datetimeoffset(int year, int month, int day, std::int64_t hundredNanos, int offsetMinutes);
/// uniqueidentifier from its text form ("6F9619FF-8B86-D011-B42D-00C04FC964FF").
TdsValue guid(const std::string& text);
/// varchar(8000) (Latin-1 on the wire) and nvarchar(4000) from UTF-8.
TdsValue varchar(const std::string& utf8);
TdsValue nvarchar(const std::string& utf8);
TdsValue text(const std::string& utf8);
TdsValue ntext(const std::string& utf8);
TdsValue image(const std::string& bytes);
TdsValue varbinaryMax(const std::string& bytes);
/// The null of the type of `like`.
TdsValue null(const TdsValue& like);
}  // namespace tds

struct TdsColumn {
  std::string name;
  TdsValue value;  // the type comes from here; rows give values of the same type
};

/// What the peer answers to a statement.
struct TdsReply {
  enum class Kind { Done, Rows, Error, Silence, Drop };
  Kind kind = Kind::Done;
  std::int64_t rowCount = 0;                  // Done
  std::vector<std::string> names;             // Rows: column names
  std::vector<std::vector<TdsValue>> rows;    // Rows: one or more rows (the first fixes the types)
  int errorNumber = 0;                        // Error
  std::string errorMessage;                   // Error
  int errorClass = 16;                        // Error

  static TdsReply done(std::int64_t rows = 0);
  static TdsReply result(std::vector<TdsColumn> columns);
  static TdsReply error(int number, std::string message, int severity = 13);
  /// No answer until the client sends an attention (cancel); then the cancel is acknowledged.
  static TdsReply silence();
  /// Closes the link without answering.
  static TdsReply drop();
};

struct TdsRule {
  std::string contains;  // case-insensitive part of the statement text; "" matches every statement
  TdsReply reply;
  int times = -1;  // answers this many statements, then is skipped; -1: always
};

/// What a client sent in its LOGIN7 packet.
struct TdsLogin {
  std::string user, password, database, app;
};

class TdsPeer {
 public:
  TdsPeer();
  ~TdsPeer();
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  int port() const { return port_; }
  /// Adds a rule after the existing ones. Statements matching no rule get an empty DONE.
  void add(TdsRule rule);
  std::vector<TdsLogin> logins() const;
  /// Statement texts in the order received (SQL batches as they are; sp_executesql as its statement text,
  /// then " -- " and its parameter declarations), every connection together.
  std::vector<std::string> statements() const;
  /// Received statements containing `part` (case-insensitive).
  int count(const std::string& part) const;
  /// Attention (cancel) packets received.
  int attentions() const { return attentions_.load(); }
  /// Statements answered with silence that are still waiting.
  int silent() const { return silent_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);
  TdsReply replyFor(const std::string& statement);

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> attentions_{0};
  std::atomic<int> silent_{0};
  mutable std::mutex mutex_;
  std::vector<TdsRule> rules_;         // guarded by mutex_
  std::vector<TdsLogin> logins_;       // guarded by mutex_
  std::vector<std::string> received_;  // guarded by mutex_
  std::vector<std::thread> clients_;   // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace krx::testing
