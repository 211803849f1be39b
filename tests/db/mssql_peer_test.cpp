// SQL Server through the real FreeTDS driver, against the scripted TDS peer.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/connection.h"
#include "tests/support/process.h"
#include "tests/support/tds_peer.h"

namespace krx::db {
namespace {

using krx::testing::TdsPeer;
using krx::testing::TdsReply;
using krx::testing::TdsRule;
namespace tds = krx::testing::tds;

// Builds a SQL Server definition aimed at the peer's loopback port. Each pair in extra either
// replaces the default with the same key or, when no default has that key, is appended. For
// example {{"Password", "a}b"}} overrides "pw", while a key with no default, such as
// "TDS_Version", would be added at the end.
ConnectionDefinition peerDefinition(const TdsPeer& peer, std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> params{{"DriverID", "MSSQL"},
                                                          {"Server", "127.0.0.1," + std::to_string(peer.port())},
                                                          {"Database", "PMD"},
                                                          {"User_Name", "krx"},
                                                          {"Password", "pw"},
                                                          {"Encryption", "request"},
                                                          {"ConnectTimeout", "5"}};
  for (auto& [k, v] : extra) {
    bool replaced = false;
    for (auto& [pk, pv] : params) {
      // Every default with a matching key is overwritten, not only the first. The flag keeps the
      // pair from also being appended.
      if (pk == k) pv = v, replaced = true;
    }
    if (!replaced) params.emplace_back(k, v);
  }
  return ConnectionDefinition("PEER", std::move(params));
}

// Lines the database layer logs during a test, and the SQL Server settings of the test.
class MssqlPeerTest : public ::testing::Test {
 protected:
  // Saves the process-wide SQL Server settings so a test that changes them through setting()
  // cannot leak into later tests, then starts capturing every logged line.
  void SetUp() override {
    saved_ = mssqlSettings();
    // The sink can be called from a thread other than the test's, as in the stop test, so appends
    // are serialized with the same mutex that logged() takes.
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    // Detaches the sink before the fixture and its captured lines are destroyed.
    setLogSink({});
    setMssqlSettings(saved_);
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads keep
  // logging.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Read-modify-write of the global settings; the original stays in saved_ and is put back in
  // TearDown.
  void setting(const std::function<void(MssqlSettings&)>& change) {
    MssqlSettings s = mssqlSettings();
    change(s);
    setMssqlSettings(s);
  }

  TdsPeer peer_;

 private:
  MssqlSettings saved_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(MssqlPeerTest, LoginArrivesIntactAndSetsTheSessionOptions) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* database;
  } cases[] = {
      {"plain", "krx", "pw", "PMD"},
      {"closing brace", "krx", "a}b", "PMD"},
      {"braces and semicolon", "k;rx", "{x;y}", "Fábrica 2"},
      {"accented letters", "usuário", "senhaç€", "Produção"},
      {"leading and trailing blanks", "krx", " pw ", "PMD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting logins before each open keeps the check independent of logins made by earlier cases
    // on the same peer.
    const std::size_t before = peer_.logins().size();
    Connection conn = Connection::open(
        peerDefinition(peer_, {{"User_Name", c.user}, {"Password", c.password}, {"Database", c.database}}));
    conn.execute("select 1");
    const auto logins = peer_.logins();
    ASSERT_EQ(logins.size(), before + 1);
    // Each value must reach the peer byte for byte, including braces, semicolons, non-ASCII
    // letters and surrounding blanks.
    EXPECT_EQ(logins.back().user, c.user);
    EXPECT_EQ(logins.back().password, c.password);
    EXPECT_EQ(logins.back().database, c.database);
  }
  // The session options are expected as the first statement the peer recorded, ahead of the
  // caller's own SQL.
  const auto statements = peer_.statements();
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "SET XACT_ABORT ON; SET DEADLOCK_PRIORITY LOW; SET LOCK_TIMEOUT 30000");
}

TEST_F(MssqlPeerTest, APasswordTheDriverCannotCarryIsRefusedWithoutShowingIt) {
  try {
    // The password contains "};", which the driver cannot read back whole from a braced value, so
    // the open is expected to fail before any login is sent.
    Connection::open(peerDefinition(peer_, {{"Password", "segredo};DRIVER=x"}}));
    FAIL() << "connected";
  } catch (const DbError& e) {
    const std::string msg = e.what();
    // The message names the offending key but must not echo the password text.
    EXPECT_NE(msg.find("PWD"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("segredo"), std::string::npos) << msg;
  }
  EXPECT_TRUE(peer_.logins().empty());
}

TEST_F(MssqlPeerTest, EachColumnTypeReadsAsTheValueTheEnginesExpect) {
  // Wire times count ticks of 100 ns, so hms(13, 45, 30) is 49530 s, or 495,300,000,000 ticks.
  constexpr std::int64_t kSecond = 10'000'000;
  const auto hms = [](int h, int m, int s) { return (h * 3600 + m * 60 + s) * kSecond; };
  // In the datetime2 case, 1234567 ticks past 23:59:59 are 0.1234567 s and read back as 123 ms. In
  // the datetimeoffset case the -180 offset is not applied, so 22:30 is read as written.
  struct Case {
    const char* name;
    krx::testing::TdsValue wire;
    Value expected;
  } cases[] = {
      {"int", tds::integer(-7), Value(std::int64_t{-7})},
      {"bigint", tds::bigint(5'000'000'000), Value(std::int64_t{5'000'000'000})},
      {"bit", tds::bit(true), Value(std::int64_t{1})},
      {"float", tds::float8(2.5), Value(2.5)},
      {"decimal(18,4)", tds::decimal(1234567, 18, 4), Value(123.4567)},
      {"numeric(10,0)", tds::decimal(42, 10, 0), Value(std::int64_t{42})},
      {"money", tds::money(12345678), Value(1234.5678)},
      {"date", tds::date(2024, 3, 5), Value::date(encodeDate(2024, 3, 5))},
      {"time", tds::time(hms(13, 45, 30) + kSecond / 2), Value::date(encodeTime(13, 45, 30, 500))},
      {"datetime", tds::datetime(2024, 3, 5, 13, 45, 30, 500), Value::date(encodeDateTime(2024, 3, 5, 13, 45, 30, 500))},
      {"datetime2", tds::datetime2(2024, 3, 5, hms(23, 59, 59) + 1234567), Value::date(encodeDateTime(2024, 3, 5, 23, 59, 59, 123))},
      {"smalldatetime", tds::smalldatetime(2024, 3, 5, 13, 45), Value::date(encodeDateTime(2024, 3, 5, 13, 45))},
      {"datetimeoffset: the time as written", tds::datetimeoffset(2024, 3, 5, hms(22, 30, 0), -180),
       Value::date(encodeDateTime(2024, 3, 5, 22, 30))},
      {"uniqueidentifier", tds::guid("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
       Value(std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"))},
      {"varchar", tds::varchar("peça"), Value(std::string("peça"))},
      {"nvarchar", tds::nvarchar("ação ✓"), Value(std::string("ação ✓"))},
      {"text", tds::text("observação"), Value(std::string("observação"))},
      {"ntext", tds::ntext("ação ✓"), Value(std::string("ação ✓"))},
      {"image", tds::image(std::string("\x00\x01\xFF", 3)), Value(Bytes{0x00, 0x01, 0xFF})},
      {"varbinary(max)", tds::varbinaryMax(std::string(10000, 'x')), Value(Bytes(10000, 'x'))},
      {"varbinary(max), empty", tds::varbinaryMax(""), Value(Bytes{})},
  };
  Connection conn = Connection::open(peerDefinition(peer_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::string("select '") + c.name + "'";
    // Each case gets its own statement text as the rule key. The reply carries the value in V and
    // a null of the same wire type in N, so every type is also checked in its null form.
    peer_.add({tag, TdsReply::result({{"V", c.wire}, {"N", tds::null(c.wire)}})});
    Query q(conn, tag);
    q.open();
    ASSERT_FALSE(q.eof());
    // Comparing storage() checks which alternative is held as well as the value. So numeric(10,0)
    // must come back as the integer 42 and bit as the integer 1, while decimal(18,4) with raw
    // 1234567 and money with raw 12345678 come back as the doubles 123.4567 and 1234.5678.
    EXPECT_EQ(q.field("V").storage(), c.expected.storage());
    EXPECT_TRUE(q.field("N").isNull());
  }
}

TEST_F(MssqlPeerTest, ConflictsAreClassifiedAndAnAutocommittedStatementRunsAgain) {
  // The third field limits how many runs the rule answers. The first two runs of "update TA" hit
  // the deadlock, and the rule added next answers the third with 3 rows.
  peer_.add({"update TA", TdsReply::error(1205, "Transaction (Process ID 52) was deadlocked on lock resources"), 2});
  peer_.add({"update TA", TdsReply::done(3)});
  peer_.add({"delete from TB", TdsReply::error(1222, "Lock request time out period exceeded.")});
  peer_.add({"update TC", TdsReply::error(1205, "deadlocked")});
  Connection conn = Connection::open(peerDefinition(peer_));

  EXPECT_EQ(conn.execute("update TA set X = X + 1 where ID = :ID", {{"ID", Value(std::int64_t{1})}}), 3);
  // Three runs in all: the original plus two retries, with one log line per retry, numbered 2 and
  // 3 of a bound of 5.
  EXPECT_EQ(peer_.count("update TA"), 3);
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Deadlock (1205) no banco PEER; nova tentativa 2 de 5 em ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Deadlock (1205) no banco PEER; nova tentativa 3 de 5 em ")) << lines[1];

  // A lock time-out on a single autocommitted statement runs five times in all before it is
  // raised. A batch of two statements, and a statement inside the caller's transaction, each run
  // only once, since running them again could repeat work already applied or belonging to the
  // caller's unit.
  struct Case {
    const char* name;
    const char* sql;
    bool transaction;
    ErrorKind kind;
    int runs;
  } cases[] = {
      {"lock time-out: retried to the bound", "delete from TB where ID = 1", false, ErrorKind::LockTimeout, 5},
      {"two statements: the first may have committed", "update TC set X = 1; update TD set Y = 2", false,
       ErrorKind::Deadlock, 1},
      {"inside a transaction: the caller's unit retries", "update TC set X = 2", true, ErrorKind::Deadlock, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = peer_.count(c.sql);
    if (c.transaction) conn.beginTransaction();
    try {
      conn.execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_TRUE(isLockConflict(e.kind()));
    }
    // Rolling back after the failure leaves the connection outside any transaction for the next
    // case.
    if (c.transaction) conn.rollback();
    EXPECT_EQ(peer_.count(c.sql) - before, c.runs);
  }
}

TEST_F(MssqlPeerTest, ATransactionTheServerEndedRunsNothingMoreAndCannotCommit) {
  peer_.add({"update TX", TdsReply::error(1205, "deadlocked")});
  peer_.add({"update TY", TdsReply::error(547, "The UPDATE statement conflicted with the FOREIGN KEY constraint")});
  Connection conn = Connection::open(peerDefinition(peer_));

  // This rule answers only the first @@TRANCOUNT check, with 1, so after the foreign-key error the
  // connection still sees its transaction open. The unlimited rule added later answers 0.
  peer_.add({"@@TRANCOUNT", TdsReply::result({{"N", tds::integer(1)}}), 1});
  conn.beginTransaction();
  EXPECT_THROW(conn.execute("update TY set A = 1"), DbError);  // the transaction lives on (no XACT_ABORT)
  EXPECT_FALSE(conn.transactionEndedByServer());
  conn.execute("update TZ set A = 1");
  conn.commit();
  EXPECT_EQ(peer_.count("update TZ"), 1);

  peer_.add({"@@TRANCOUNT", TdsReply::result({{"N", tds::integer(0)}})});
  conn.beginTransaction();
  // After the deadlock the trancount check reads 0, so the connection records that the server
  // already ended the transaction.
  EXPECT_THROW(conn.execute("update TX set A = 1"), DbError);
  EXPECT_TRUE(conn.transactionEndedByServer());
  try {
    // While that mark stands, a further statement fails with the original error kind and is never
    // sent, as the zero count below shows.
    conn.execute("update TZ set A = 2");
    ADD_FAILURE() << "ran outside the ended transaction";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Deadlock);
  }
  EXPECT_EQ(peer_.count("update TZ set A = 2"), 0);
  try {
    // Commit also fails, with a message that carries the server's original error text. After this
    // failed commit the mark is cleared.
    conn.commit();
    ADD_FAILURE() << "committed";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Deadlock);
    EXPECT_EQ(std::string(e.what()), "A transação foi desfeita pelo servidor após o erro: [FreeTDS][SQL Server]deadlocked");
  }
  EXPECT_FALSE(conn.transactionEndedByServer());
  conn.execute("update TZ set A = 3");  // after the rollback the connection serves again
  EXPECT_EQ(peer_.count("update TZ set A = 3"), 1);
}

TEST_F(MssqlPeerTest, ALostLinkRunsAgainOnlyWhatCannotChangeData) {
  // The first run of the read is dropped and the second is answered, while the update's only rule
  // drops its single run.
  peer_.add({"select ESTADO", TdsReply::drop(), 1});
  peer_.add({"select ESTADO", TdsReply::result({{"E", tds::integer(1)}})});
  peer_.add({"update TOTAIS", TdsReply::drop(), 1});
  Connection conn = Connection::open(peerDefinition(peer_));
  const std::size_t logins = peer_.logins().size();

  {
    Query read(conn, "select ESTADO from T");
    read.open();
    EXPECT_EQ(read.field("E").asInteger(), 1);
  }
  // The read ran twice: the dropped attempt, then a repeat on a fresh link.
  EXPECT_EQ(peer_.count("select ESTADO"), 2);

  try {
    conn.execute("update TOTAIS set HRS_PREV_TOTAL = HRS_PREV_TOTAL + :HORAS", {{"HORAS", Value(1.5)}});
    FAIL() << "a lost update was run again";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
  }
  // The update is not repeated, since it may have been applied before the link dropped, and adding
  // 1.5 again would count the hours twice.
  EXPECT_EQ(peer_.count("update TOTAIS"), 1);
  EXPECT_EQ(peer_.logins().size(), logins + 2);  // each loss gave a new link; the next statement uses it
  // No rule matches this statement; it is answered with 0 rows on the replacement link.
  EXPECT_EQ(conn.execute("update TOTAIS set HRS_PREV_TOTAL = 0"), 0);
}

TEST_F(MssqlPeerTest, AStatementWithoutAnswerEndsAtItsTimeLimit) {
  // A one-second limit keeps the test short. The silent rule never answers, so only the statement
  // limit can end the query.
  setting([](MssqlSettings& s) { s.statementTimeoutSeconds = 1; });
  peer_.add({"select LENTO", TdsReply::silence(), 1});
  Connection conn = Connection::open(peerDefinition(peer_));
  try {
    Query q(conn, "select LENTO from T");
    q.open();
    FAIL() << "answered";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::TimedOut) << e.what();
  }
  // The time-out sent exactly one attention to the peer, and the same link stays usable
  // afterwards.
  EXPECT_EQ(peer_.attentions(), 1);
  EXPECT_EQ(conn.execute("update T set X = 1"), 0);  // the link still serves
}

TEST_F(MssqlPeerTest, StopCancelsRunningStatementsAndLogsThem) {
  peer_.add({"select ESPERA", TdsReply::silence(), 1});
  Connection conn = Connection::open(peerDefinition(peer_));
  // The promise carries the engine thread's outcome, and Other marks a query that returned
  // normally.
  std::promise<ErrorKind> outcome;
  std::thread engine([&] {
    try {
      Query q(conn, "select ESPERA from T");
      q.open();
      outcome.set_value(ErrorKind::Other);
    } catch (const DbError& e) {
      outcome.set_value(e.kind());
    }
  });
  // Waits until the peer holds the statement unanswered, so abortConnects acts on a query already
  // in progress rather than one not yet sent.
  ASSERT_TRUE(krx::testing::waitFor([&] { return peer_.silent() == 1; }));
  abortConnects();
  auto done = outcome.get_future();
  // The 10 s bound turns a cancel that never lands into a failed expectation on ended.
  const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended);
  if (ended) {
    EXPECT_EQ(done.get(), ErrorKind::Cancelled);
  }
  engine.join();
  EXPECT_EQ(peer_.attentions(), 1);
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  // Exactly one line is logged, naming the definition and the text of the cancelled statement.
  EXPECT_EQ(lines[0], "Comando cancelado na parada do serviço: PEER: select ESPERA from T");
}

TEST_F(MssqlPeerTest, TheServerClockIsMeasuredAtConnectAndLoggedWhenItDiffers) {
  // The local clock is fixed at 10:00:00, so a server time of 13:00:05 gives +10805 s (3 h and 5
  // s), and 10:00:30 gives +30 s.
  const ScopedClock clock(encodeDateTime(2024, 3, 15, 10, 0));
  // The first two connects read 13:00:05 and the third reads 10:00:30. The zero RCSI column makes
  // a connect also log the missing read-committed-snapshot notice.
  peer_.add({"GETDATE()", TdsReply::result({{"AGORA", tds::datetime(2024, 3, 15, 13, 0, 5, 0)},
                                            {"RCSI", tds::integer(0)}}), 2});
  peer_.add({"GETDATE()", TdsReply::result({{"AGORA", tds::datetime(2024, 3, 15, 10, 0, 30, 0)},
                                            {"RCSI", tds::integer(0)}})});
  // Copies the parameters under a new name, so the logged lines name this definition.
  const ConnectionDefinition def("RELOGIO", peerDefinition(peer_).params());
  for (int link = 0; link < 3; ++link) Connection::open(def);
  EXPECT_EQ(peer_.count("select GETDATE() as AGORA"), 3);
  // There are only three lines: the second connect measures the same +10805 s and adds none, the
  // snapshot notice appears once, and the +30 s difference is logged without the warning form.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "ATENÇÃO: Relógio do SQL Server do banco RELOGIO: +10805 s em relação a esta máquina; as "
                          "datas gravadas por esta máquina e as de GETDATE() não concordam",
                          "ATENÇÃO: banco RELOGIO sem READ_COMMITTED_SNAPSHOT: as leituras dos motores disputam "
                          "bloqueios com os usuários",
                          "Relógio do SQL Server do banco RELOGIO: +30 s em relação a esta máquina"}));
}

TEST_F(MssqlPeerTest, TextParametersAreDeclaredWithOneSize) {
  Connection conn = Connection::open(peerDefinition(peer_));
  Query q(conn, "update T set OBS = :OBS");
  for (const char* text : {"a", "uma observação mais longa"}) {
    q.bind("OBS", std::string(text));
    q.execute();
  }
  // The named :OBS is sent as @P1. Both the 1-character text and the longer one are declared
  // VARCHAR(8000), so the peer records one identical statement text twice.
  EXPECT_EQ(peer_.count("update T set OBS = @P1 -- @P1 VARCHAR(8000)"), 2);
}

}  // namespace
}  // namespace krx::db
