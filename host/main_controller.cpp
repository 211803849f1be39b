// Start and stop procedures and the connection test.
#include "host/main_controller.h"

#include <condition_variable>
#include <iostream>
#include <mutex>

#include "db/connection.h"
#include "foundation/local_config.h"
#include "foundation/log_dispatch.h"
#include "foundation/text_helpers.h"
#include "host/systemd_unit.h"
#include "messaging/settings.h"

namespace krx::host {

using foundation::TColor;
using foundation::TRegisterLog;

TFMMain::TFMMain(Tdm& dm, foundation::TLogControl tela) : dm_(dm) {
  // The lambda sends the lines of the database layer into this same server log.
  TRegisterLog::i().SetProperties(std::move(tela), foundation::logFolder(), 30, "KRXProcessamentoServer");
  db::setLogSink([](const std::string& linha) { TRegisterLog::i().Log(linha); });
}

void TFMMain::AplicarConfiguracao() {
  const auto cfg = foundation::ConfiguracaoLocal::Ler(dm_.Config());
  std::vector<std::string> avisos = cfg.Avisos;
  const std::string secao(foundation::kSecaoMensageria);
  // The parsed settings are thrown away; the call only adds the invalid values of the messaging
  // section to avisos, reading each key with an empty default.
  messaging::MensageriaSettings::Ler([&](std::string_view chave) { return dm_.Config().ReadString(secao, chave, ""); },
                                     &avisos);
  std::string endereco = dm_.Config().ReadString(secao, "Endereco", "");
  int porta = 0;
  // When true, endereco has been cut down to the host and porta holds the port that was split off,
  // as the warning reports.
  if (messaging::SepararPorta(endereco, porta)) {
    avisos.push_back("[Mensageria] Endereco traz a porta: usados o host \"" + endereco + "\" e a porta " +
                     std::to_string(porta) + " (a chave Porta é o lugar dela)");
  }
  // Every warning, from the local configuration, the messaging section and the port split, is
  // logged in red once per start, before the first connection attempt.
  for (const auto& aviso : avisos) TRegisterLog::i().Log(aviso, TColor::clRed);
  const db::MssqlSettings sql = cfg.ParaSqlServer();
  db::setMssqlSettings(sql);
  // A statement timeout of zero or less is logged as "nenhum".
  TRegisterLog::i().Log("SQL Server: sessões com \"" + db::mssqlSessionOptions(sql) + "\"; tempo limite de comando " +
                        (sql.statementTimeoutSeconds > 0 ? std::to_string(sql.statementTimeoutSeconds) + " s" : "nenhum"));
  // The value is compared as written, so only the exact text "request" triggers this warning.
  if (cfg.Criptografia == "request") {
    TRegisterLog::i().Log("SQL Server: Criptografia=request; com um servidor sem TLS a senha trafega sem proteção",
                          TColor::clRed);
  }
}

bool TFMMain::IniciarServico(std::stop_token cancelar) {
  // Applied once per start, not once per retry below.
  AplicarConfiguracao();
  // The loop ends only when a connection test passes or when a stop is requested.
  for (;;) {
    if (cancelar.stop_requested()) return false;
    TRegisterLog::i().Log("Iniciando serviço...");
    if (TestarConexao(false)) break;
    TRegisterLog::i().Log("Serviço tentará iniciar novamente em 3 segundos...");
    notificarEstendendoInicio(10, "Serviço tentará iniciar novamente em 3 segundos...");
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The local mutex and condition variable exist only to make this pause interruptible. The
    // predicate is always false, so the call returns false both on timeout and on a stop request.
    // The stop_requested check is what actually tells the two apart.
    if (cv.wait_for(lock, cancelar, IntervaloNovaTentativa, [] { return false; }) || cancelar.stop_requested()) {
      return false;
    }
  }
  // cancelar is passed on so that a stop request during the start skips the databases not yet
  // registered.
  dm_.ConectarMensageria(cancelar);
  return true;
}

void TFMMain::PararServico() {
  TRegisterLog::i().Log("Parando serviço...", TColor::clRed);
  dm_.PararMensageria();
}

bool TFMMain::TestarConexao(bool ComMensagens) {
  // The configuration is read again on each call, so edits made after start-up are what gets
  // tested.
  const auto cfg = foundation::ConfiguracaoLocal::Ler(dm_.Config());
  const bool sqlite = foundation::TextoIgual(cfg.DriverName, "SQLite");
  // The embedded registry is a file: only its path is needed.
  const bool faltaDado = sqlite ? foundation::TextoVazio(cfg.DataBase)
                                : (foundation::TextoVazio(cfg.DataBase) || foundation::TextoVazio(cfg.Server) ||
                                   foundation::TextoVazio(cfg.User) || foundation::TextoVazio(cfg.Password));
  // Missing data is always reported to the server log, even when ComMensagens asks for the dialog.
  if (faltaDado) {
    TRegisterLog::i().Log("É necessário informar os dados para a conexão com o banco de dados.", TColor::clRed);
    return false;
  }
  try {
    if (sqlite) {
      const db::ConnectionDefinition def("", {{"DriverID", "SQLite"}, {"Database", cfg.DataBase}});
      // A missing file fails like a database missing on the server (opening would create it).
      if (!db::databaseExists(def, cfg.DataBase)) {
        throw std::runtime_error("unable to open database file: " + cfg.DataBase);
      }
      // The connection is opened and closed at once; it only proves that a connection can be made.
      db::Connection conn = db::Connection::open(def);
      conn.close();
    } else {
      const db::ConnectionDefinition def("", {{"DriverID", "MSSQL"},
                                              {"Server", cfg.Server},
                                              {"Database", cfg.DataBase},
                                              {"User_Name", cfg.User},
                                              {"Password", cfg.Password}});
      db::Connection conn = db::Connection::open(def);
      conn.close();
    }
  } catch (const std::exception& e) {
    // Any exception from the definition or the open ends here; its text goes to the dialog outlet
    // or to the log, never to both.
    if (ComMensagens) {
      mostrarResultadoConexao(false, std::string("Não conectou: ") + e.what());
    } else {
      TRegisterLog::i().Log("Não conectou ao banco de dados. " + std::string(e.what()), TColor::clRed);
    }
    return false;
  }
  if (ComMensagens) mostrarResultadoConexao(true, "Conexão efetuada com sucesso!");
  return true;
}

void TFMMain::mostrarResultadoConexao(bool sucesso, const std::string& texto) const {
  // dialogoConexao_ is set only through DefinirDialogoConexao; without it the text goes to
  // standard output.
  if (dialogoConexao_) {
    dialogoConexao_(sucesso, texto);
  } else {
    std::cout << texto << std::endl;
  }
}

foundation::TLogControl LogNoTerminal() {
  return [](const std::string& linha, TColor cor) {
    // Each line is wrapped in its colour code and a reset, then flushed, so the terminal shows the
    // lines as they are logged.
    std::cout << foundation::ansiColor(cor) << linha << foundation::kAnsiReset << '\n' << std::flush;
  };
}

}  // namespace krx::host
