// SQL Server through ODBC: connection-string assembly and the failure to reach a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/backend.h"
#include "db/connection.h"

namespace krx::db {
namespace {

ConnectionDefinition mssql(std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> params{{"DriverID", "MSSQL"}};
  params.insert(params.end(), extra.begin(), extra.end());
  return ConnectionDefinition("X", std::move(params));
}

TEST(MssqlConnectionString, AssemblesServerLoginAndDatabase) {
  struct Case {
    const char* name;
    ConnectionDefinition def;
    const char* expected;
  } cases[] = {
      {"FreeTDS, host and port",
       mssql({{"Server", "127.0.0.1,1433"}, {"Database", "PMD"}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=1433;ClientCharset=UTF-8;DATABASE=PMD;UID=sa;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;"},
      {"FreeTDS, named instance",
       mssql({{"Server", "LOCALHOST\\SQLEXPRESS"}, {"Database", "PMD"}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=LOCALHOST\\SQLEXPRESS;ClientCharset=UTF-8;DATABASE=PMD;UID=sa;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;"},
      {"FreeTDS, instance and port: the port wins",
       mssql({{"Server", " db1\\PROD , 1500 "}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=db1;PORT=1500;ClientCharset=UTF-8;UID=sa;PWD=pw;APP=KRXProcessamentoServer;"
       "MARS_Connection=Yes;"},
      {"local aliases", mssql({{"Server", "(local)\\SQLEXPRESS"}}),
       "DRIVER={FreeTDS};SERVER=localhost\\SQLEXPRESS;ClientCharset=UTF-8;APP=KRXProcessamentoServer;"
       "MARS_Connection=Yes;"},
      {"Microsoft driver keeps its own server syntax",
       mssql({{"ODBCDriver", "ODBC Driver 18 for SQL Server"},
              {"Server", "db1\\PROD,1500"},
              {"Database", "Fabrica 2"},
              {"User_Name", "krx"},
              {"Password", "pw"},
              {"TrustServerCertificate", "yes"}}),
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1\\PROD,1500;DATABASE=Fabrica 2;UID=krx;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;TrustServerCertificate=yes;"},
      {"values that would end the string are braced",
       mssql({{"Server", "h"}, {"Database", "a;b"}, {"User_Name", "u"}, {"Password", "x;DRIVER={y}"}}),
       "DRIVER={FreeTDS};SERVER=h;ClientCharset=UTF-8;DATABASE={a;b};UID=u;PWD={x;DRIVER={y}}};"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mssqlConnectionString(c.def), c.expected);
  }
}

// A loopback port nothing listens on: bound once to learn a free number, then released.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(MssqlConnection, UnreachableServerFailsWithTheDriverMessage) {
  struct Case {
    const char* name;
    const char* driver;
  } cases[] = {
      {"FreeTDS", "FreeTDS"},
      {"driver not installed", "No Such ODBC Driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto def = mssql({{"ODBCDriver", c.driver},
                            {"Server", "127.0.0.1," + std::to_string(closedPort())},
                            {"Database", "PMD"},
                            {"User_Name", "sa"},
                            {"Password", "segredo-nao-mostrar"},
                            {"ConnectTimeout", "3"}});
    try {
      Connection::open(def);
      ADD_FAILURE() << "connected";
    } catch (const DbError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
      EXPECT_FALSE(msg.empty());
      EXPECT_EQ(msg.find("segredo"), std::string::npos) << msg;
      std::cout << "  driver message: " << msg << "\n";
    }
  }
}

}  // namespace
}  // namespace krx::db
