// The relevant-facts engine thread of one database: at every interval it prunes old facts, checks the
// machines and machine types for shop-floor alerts, stores them in TFATOS_RELEVANTES and announces each one
// to the database's PMD server ("fatos.relevantes" / "alerta"). It also stores the facts other programs
// send in their text form.
#pragma once

#include <stop_token>
#include <string>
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
  /// (ImportaDeTexto), stored as above; a malformed text throws std::invalid_argument.
  void InserirFatoRelevante(const std::string& textoFato) override;

  const std::string& IntervaloExecucao() const { return intervalo_.texto; }
  const std::string& ChaveEmpresa() const { return FChaveEmpresa; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar();
  void PublicarAlerta(const TAlertaFato& alerta);

  TEstadoFatosRelevantes estado_;  // FListaUltimosEnvios, FCfgFatoRelevanteList, FListaTurnos
  std::string FChaveEmpresa;
  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)
};

}  // namespace krx::engines::facts
