// A statistics period on SQL Server, through the FreeTDS driver and the scripted TDS peer: a deadlock inside
// the period's transaction makes the period run again, and its progress is stored once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "engines/statistics/statistics_calc.h"
#include "tests/support/tds_peer.h"

namespace krx::engines::statistics {
namespace {

using krx::testing::TdsPeer;
using krx::testing::TdsReply;
namespace tds = krx::testing::tds;

TEST(EstatisticasSqlServer, ADeadlockInAPeriodRunsThePeriodAgainAndStoresItsProgressOnce) {
  const ScopedClock relogio(encodeDateTime(2024, 3, 15, 10, 0));
  TdsPeer peer;
  // The server's side of the period: the progress key (none yet), the company list, the TINI table.
  peer.add({"select cast(TINI.VALOR", TdsReply::result({{"VALOR", tds::varchar("2024-03-01T00:00:00.000")}})});
  peer.add({"as CONTAGEM", TdsReply::result({{"CONTAGEM", tds::integer(1)}})});
  peer.add({"as QTD", TdsReply::result({{"QTD", tds::integer(0)}})});
  peer.add({"@@TRANCOUNT", TdsReply::result({{"N", tds::integer(0)}})});  // the deadlock ended the transaction
  peer.add({"update TKPI set TKPI.QTDE_ORDEM_SERVICO_CONCLU",
            TdsReply::error(1205, "Transaction (Process ID 57) was deadlocked on lock resources with another "
                                  "process and has been chosen as the deadlock victim. Rerun the transaction."),
            1});
  db::Connection conn = db::Connection::open(db::ConnectionDefinition(
      "PEER", {{"DriverID", "MSSQL"},
               {"Server", "127.0.0.1," + std::to_string(peer.port())},
               {"Database", "PMD"},
               {"User_Name", "krx"},
               {"Password", "pw"},
               {"Encryption", "request"},
               {"ConnectTimeout", "5"}}));
  std::vector<std::string> log;
  TCalculoEstatisticas calc(conn, [&](const std::string& linha) { log.push_back(linha); });

  calc.CalcularEstatisticasMensais(1, encodeDate(2024, 3, 1));

  EXPECT_EQ(peer.count("update TKPI set TKPI.QTDE_ORDEM_SERVICO_CONCLU"), 2);  // the period ran twice
  EXPECT_EQ(peer.count("update TKPI set TKPI.MELHOR_PERFOR"), 1);  // the first run stopped at the deadlock
  EXPECT_EQ(peer.count("insert into TINI"), 1);                     // progress stored once, after the commit
  int retries = 0;
  for (const auto& linha : log) {
    retries += linha.starts_with("\t\t\tConflito de bloqueio no período; nova tentativa 2 de 5 em ") ? 1 : 0;
  }
  EXPECT_EQ(retries, 1);
  for (const auto& s : peer.statements()) std::cout << "STMT " << s.substr(0, 100) << "\n";
  for (const auto& l : log) std::cout << "LOG " << l << "\n";
}

}  // namespace
}  // namespace krx::engines::statistics
