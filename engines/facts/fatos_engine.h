// The relevant-facts engine thread of one database: at every interval it prunes old facts, checks the
// machines and machine types for shop-floor alerts, stores them in TFATOS_RELEVANTES and announces each one
// to the database's PMD server ("fatos.relevantes" / "alerta"). It also stores the facts other programs
// send in their text form.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engines/facts/fato_relevante.h"
#include "engines/facts/fatos_geracao.h"
#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::facts {

class TDBThreadFatosRelevantes final : public foundation::TDBMsgThread {
 public:
  /// Opens the connection (throws its error when the database cannot be opened), loads the shift calendars
  /// of the sensorised machines and the fact configurations of company 1. `pIntervaloExecucao`: "hh:nn:ss"
  /// between runs; an invalid text runs with "00:10:00" and says so in the engine log. `pChaveEmpresa`: the
  /// database alias; alerts go to `pChaveEmpresa` + "_serverpmd". `pMsgConnection` is borrowed, may be null.
  TDBThreadFatosRelevantes(std::string pConnectionDef, std::string pIntervaloExecucao,
                           std::vector<std::string>* pLogMessages, messaging::TClientProtocol* pMsgConnection,
                           bool pIntegracaoComMensageria, std::string pChaveEmpresa);
  ~TDBThreadFatosRelevantes() override;

  static constexpr const char* kIntervaloPadrao = "00:10:00";

  /// Stores a fact received from another program and returns its CODIGO (a blank one gets a new code), or
  /// "" when it could not be stored. Callable from any thread: it works on a connection of its own, so it
  /// never races with a run. Throws the connection error when the database cannot be opened.
  std::string InserirFatoRelevante(TFatoRelevante& pFatoRelevante);
  /// The remote command "fatos.relevantes" "InserirFatoRelevante": the fact in its text form
  /// (ImportaDeTexto); a malformed text throws std::invalid_argument at once. The fact is queued and stored
  /// by a worker of the engine, never on the caller's thread: the command arrives on the messaging event
  /// thread, which also writes every engine's log lines, and an engine that logs inside its write
  /// transaction would wait for that thread while the insert waits for the engine's transaction. A busy
  /// database is retried; a fact that cannot be stored is told in the server log with its code.
  void InserirFatoRelevante(const std::string& textoFato) override;

  const std::string& IntervaloExecucao() const { return intervalo_.texto; }
  const std::string& ChaveEmpresa() const { return FChaveEmpresa; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar();
  void PublicarAlerta(const TAlertaFato& alerta);
  void GravarFatosRecebidos(std::stop_token stop);
  void GravarFatoRecebido(TFatoRelevante& fato, const std::stop_token& stop);

  TEstadoFatosRelevantes estado_;  // FListaUltimosEnvios, FCfgFatoRelevanteList, FListaTurnos
  std::string FChaveEmpresa;
  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)

  std::mutex filaMutex_;
  std::condition_variable_any filaSinal_;
  std::deque<TFatoRelevante> fila_;  // guarded by filaMutex_; received facts not stored yet
  std::jthread gravador_;            // last: stopped and joined before the queue goes
};

}  // namespace krx::engines::facts
