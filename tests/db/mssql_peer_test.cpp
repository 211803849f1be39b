// SQL Server through the real FreeTDS driver, against the scripted TDS peer.
#include <gtest/gtest.h>

#include <iostream>

#include "db/connection.h"
#include "tests/support/tds_peer.h"

namespace krx::db {
namespace {

using krx::testing::TdsPeer;
using krx::testing::TdsReply;
using krx::testing::TdsRule;
namespace tds = krx::testing::tds;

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
      if (pk == k) pv = v, replaced = true;
    }
    if (!replaced) params.emplace_back(k, v);
  }
  return ConnectionDefinition("PEER", std::move(params));
}

TEST(MssqlPeer, Probe) {
  TdsPeer peer;
  peer.add({"select 1", TdsReply::result({{"A", tds::integer(7)}, {"B", tds::nvarchar("ação")}})});
  Connection c = Connection::open(peerDefinition(peer));
  Query q(c, "select 1 as A, N'x' as B where 1 = :P");
  q.bind("P", 1);
  q.open();
  EXPECT_EQ(q.field("A").asInteger(), 7);
  EXPECT_EQ(q.field("B").asString(), "ação");
  for (const auto& l : peer.logins()) std::cout << "login " << l.user << " / " << l.password << " / " << l.database << "\n";
  for (const auto& s : peer.statements()) std::cout << "stmt " << s << "\n";
}

}  // namespace
}  // namespace krx::db
