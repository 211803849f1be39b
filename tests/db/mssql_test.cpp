// SQL Server through ODBC: connection-string assembly and the failure to reach a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "db/backend.h"
#include "db/connection.h"
#include "tests/support/net.h"
#include "tests/support/process.h"

namespace krx::db {
namespace {

// Only the driver id is preset, so any key a case leaves out is absent from the definition.
ConnectionDefinition mssql(std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> params{{"DriverID", "MSSQL"}};
  params.insert(params.end(), extra.begin(), extra.end());
  return ConnectionDefinition("X", std::move(params));
}

// For FreeTDS, "host,port" is split into SERVER and PORT, a named instance given with a port loses
// the instance, blanks around the parts are trimmed, "(local)" becomes localhost, and TDS_Version
// 7.4 and Encryption=require are added unless the definition sets its own. The Microsoft driver
// gets the server text unchanged and Encrypt=yes instead.
TEST(MssqlConnectionString, AssemblesServerLoginAndDatabase) {
  // A value containing ';' is wrapped in braces. FreeTDS ends a braced value at the first "};", so
  // "x;DRIVER={y}" fits as {x;DRIVER={y}}. For the Microsoft driver a '}' inside is doubled, so
  // "x;}" becomes {x;}}}.
  struct Case {
    const char* name;
    ConnectionDefinition def;
    const char* expected;
  } cases[] = {
      {"FreeTDS, host and port",
       mssql({{"Server", "127.0.0.1,1433"}, {"Database", "PMD"}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=1433;ClientCharset=UTF-8;DATABASE=PMD;UID=sa;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;TDS_Version=7.4;Encryption=require;"},
      {"FreeTDS, named instance",
       mssql({{"Server", "LOCALHOST\\SQLEXPRESS"}, {"Database", "PMD"}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=LOCALHOST\\SQLEXPRESS;ClientCharset=UTF-8;DATABASE=PMD;UID=sa;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;TDS_Version=7.4;Encryption=require;"},
      {"FreeTDS, instance and port: the port wins",
       mssql({{"Server", " db1\\PROD , 1500 "}, {"User_Name", "sa"}, {"Password", "pw"}}),
       "DRIVER={FreeTDS};SERVER=db1;PORT=1500;ClientCharset=UTF-8;UID=sa;PWD=pw;APP=KRXProcessamentoServer;"
       "MARS_Connection=Yes;TDS_Version=7.4;Encryption=require;"},
      {"local aliases", mssql({{"Server", "(local)\\SQLEXPRESS"}}),
       "DRIVER={FreeTDS};SERVER=localhost\\SQLEXPRESS;ClientCharset=UTF-8;APP=KRXProcessamentoServer;"
       "MARS_Connection=Yes;TDS_Version=7.4;Encryption=require;"},
      {"a definition's own version and encryption win",
       mssql({{"Server", "h"}, {"TDS_Version", "7.3"}, {"Encryption", "request"}}),
       "DRIVER={FreeTDS};SERVER=h;ClientCharset=UTF-8;APP=KRXProcessamentoServer;MARS_Connection=Yes;"
       "TDS_Version=7.3;Encryption=request;"},
      {"Microsoft driver keeps its own server syntax",
       mssql({{"ODBCDriver", "ODBC Driver 18 for SQL Server"},
              {"Server", "db1\\PROD,1500"},
              {"Database", "Fabrica 2"},
              {"User_Name", "krx"},
              {"Password", "pw"},
              {"TrustServerCertificate", "yes"}}),
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1\\PROD,1500;DATABASE=Fabrica 2;UID=krx;PWD=pw;"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;Encrypt=yes;TrustServerCertificate=yes;"},
      {"values that would end the string are braced as FreeTDS reads them (up to the first \"};\")",
       mssql({{"Server", "h"}, {"Database", "a;b"}, {"User_Name", "u"}, {"Password", "x;DRIVER={y}"}}),
       "DRIVER={FreeTDS};SERVER=h;ClientCharset=UTF-8;DATABASE={a;b};UID=u;PWD={x;DRIVER={y}};"
       "APP=KRXProcessamentoServer;MARS_Connection=Yes;TDS_Version=7.4;Encryption=require;"},
      {"Microsoft's driver reads \"}}\" as \"}\"",
       mssql({{"ODBCDriver", "ODBC Driver 18 for SQL Server"}, {"Server", "h"}, {"Password", "x;}"},
              {"User_Name", "u"}}),
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=h;UID=u;PWD={x;}}};APP=KRXProcessamentoServer;"
       "MARS_Connection=Yes;Encrypt=yes;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mssqlConnectionString(c.def), c.expected);
  }
}

// A loopback port nothing listens on: bound once to learn a free number, then released.
int closedPort() {
  // Binding port 0 lets the kernel pick a free loopback port, which getsockname reads back.
  // Closing the socket leaves that port with no listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // If bind fails, the function returns 1 instead of a learned port.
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
    // Each case targets a port with no listener and a 3 s connect limit, once through FreeTDS and
    // once through a driver name that is not installed.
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
      // Both failures, the refused connection and the missing driver, map to ConnectionLost. The
      // message must be non-empty and must not contain the password.
      EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
      EXPECT_FALSE(msg.empty());
      EXPECT_EQ(msg.find("segredo"), std::string::npos) << msg;
      // The driver text is printed so the actual message is visible in the test output.
      std::cout << "  driver message: " << msg << "\n";
    }
  }
}

// Opens `def` on a thread of its own; the error text, or "connected", or nothing when it did not end within
// `limite` (the thread is then left behind).
std::optional<std::string> abrirComLimite(const ConnectionDefinition& def, std::chrono::seconds limite,
                                          const std::function<void()>& enquanto = {}) {
  // The promise is shared with the detached thread, which may outlive this call, so the shared_ptr
  // keeps it alive there. def is captured by value for the same reason.
  auto resultado = std::make_shared<std::promise<std::string>>();
  auto futuro = resultado->get_future();
  std::thread([def, resultado] {
    try {
      Connection::open(def);
      resultado->set_value("connected");
    } catch (const std::exception& e) {
      resultado->set_value(e.what());
    }
  }).detach();
  // enquanto runs on the caller's thread while the open is in progress, before the wait starts.
  if (enquanto) enquanto();
  // On a timeout the future is dropped, and the thread keeps running on its own copies.
  if (futuro.wait_for(limite) != std::future_status::ready) return std::nullopt;
  return futuro.get();
}

TEST(MssqlConnection, AServerThatAcceptsAndNeverAnswersFailsAtTheTimeLimit) {
  krx::testing::SilentServer mudo;
  // The connect limit is 2 s and the wait allows 60 s, so only a connect that ignores its limit
  // makes abrirComLimite return nullopt.
  const auto def = mssql({{"Server", "127.0.0.1," + std::to_string(mudo.port())},
                          {"User_Name", "sa"},
                          {"Password", "x"},
                          {"ConnectTimeout", "2"}});
  const auto inicio = std::chrono::steady_clock::now();
  const auto erro = abrirComLimite(def, std::chrono::seconds(60));
  ASSERT_TRUE(erro.has_value()) << "the connect still hangs after 60 s";
  EXPECT_NE(*erro, "connected");
  // The silent server accepted at least one connection, so the failure came from waiting for an
  // answer, not from a refused connect.
  EXPECT_GE(mudo.connections(), 1);
  std::cout << "  failed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count()
            << " ms: " << *erro << "\n";
}

TEST(MssqlConnection, AbortConnectsEndsAConnectInProgressAtOnce) {
  krx::testing::SilentServer mudo;
  // A 120 s limit is far beyond the 30 s wait, so only abortConnects can end this open in time.
  const auto def = mssql({{"Server", "127.0.0.1," + std::to_string(mudo.port())},
                          {"User_Name", "sa"},
                          {"Password", "x"},
                          {"ConnectTimeout", "120"}});
  const auto erro = abrirComLimite(def, std::chrono::seconds(30), [&] {
    // Aborting only after the server has accepted a connection makes sure the connect is already
    // in progress when it is cancelled.
    krx::testing::waitFor([&] { return mudo.connections() >= 1; });
    abortConnects();
  });
  ASSERT_TRUE(erro.has_value()) << "abortConnects did not end the connect";
  EXPECT_EQ(*erro, "Conexão cancelada: o serviço está parando");
  // Connects started afterwards are not affected: this one reaches its own time limit.
  const auto depois = abrirComLimite(mssql({{"Server", "127.0.0.1," + std::to_string(mudo.port())},
                                            {"User_Name", "sa"},
                                            {"Password", "x"},
                                            {"ConnectTimeout", "1"}}),
                                     std::chrono::seconds(60));
  ASSERT_TRUE(depois.has_value());
  // The second connect, begun after the abort, ends by its own 1 s limit with a different error,
  // so the abort does not stay in force for later connects.
  EXPECT_NE(*depois, "Conexão cancelada: o serviço está parando");
}

TEST(MssqlConnection, ThePasswordNeverTravelsInClearWhenTheServerDoesNotAnswer) {
  // Without a pinned TDS version FreeTDS falls back, after the first handshake times out, to an old login
  // that carries the password as plain bytes.
  krx::testing::SilentServer mudo;
  const std::string senha = "Senha-Clara-4711";
  const auto def = mssql({{"Server", "127.0.0.1," + std::to_string(mudo.port())},
                          {"User_Name", "sa"},
                          {"Password", senha},
                          {"ConnectTimeout", "1"}});
  // With a 1 s limit the open ends well within 60 s. After that, the bytes the server received are
  // polled for 6 s.
  ASSERT_TRUE(abrirComLimite(def, std::chrono::seconds(60)).has_value());
  // waitFor is expected to run out and return false, because the password text must never appear
  // among the received bytes.
  EXPECT_FALSE(krx::testing::waitFor([&] { return mudo.received().find(senha) != std::string::npos; },
                                     std::chrono::seconds(6)))
      << "the password was sent in clear";
  // Some bytes must have arrived; otherwise the check above would pass without anything having
  // been sent.
  ASSERT_FALSE(mudo.received().empty());
  EXPECT_EQ(static_cast<unsigned char>(mudo.received()[0]), 0x12) << "a TDS 7 pre-login comes first";
}

}  // namespace
}  // namespace krx::db
