// Detection and storage of relevant facts on one database: the cleanup of old facts, the machine checks
// (facts 1 to 8), the machine-type checks (facts 9 to 11), the gate every candidate passes and the store.
// Works on the connection it is given; the engine thread keeps the state between runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "db/connection.h"
#include "engines/facts/fato_relevante.h"
#include "foundation/lookups.h"
#include "foundation/types.h"

namespace krx::db {
class Connection;
}

namespace krx::engines::facts {

/// Fact type codes.
enum EFatoRelevante : int {
  frSetupUltrapassado = 1,
  frMotivoParadaLongo = 2,
  frOperacaoUltrapassada = 3,
  frMaquinaParada = 4,
  frTrabalhandoSemApontamento = 5,
  frMaquinaGargalo = 6,
  frMaquinaOciosidade = 7,
  frMaquinaFormadoraGargalo = 8,
  frTipoGargalo = 9,
  frTipoOciosidade = 10,
  frTipoFormadorGargalo = 11,
};

/// The last verification of a fact type for one machine (cod_tp_servico 0) or machine type (cod_maquina 0).
struct TUltimoEnvio {
  int cod_fato_relevante = 0;
  int cod_maquina = 0;
  int cod_tp_servico = 0;
  TDateTime data = 0.0;
};

/// What the engine keeps between runs. Only the engine's own thread uses it, except FListaUltimosEnvios,
/// which is read and written under the process-wide verification lock.
struct TEstadoFatosRelevantes {
  std::vector<TUltimoEnvio> FListaUltimosEnvios;
  std::vector<foundation::RCfgFatoRelevante> FCfgFatoRelevanteList;
  foundation::TListaTurnoMaquina FListaTurnos;
};

/// The parameters of an alert message that depend on the fact.
struct TAlertaFato {
  std::string Parametro1 = "0";  // employee code (facts 1-3)
  std::string Parametro2;        // COD_OS_COMPLETO (facts 1-3)
  std::string Parametro3;        // process code (facts 1-3)
  std::string Mensagem;          // CODIGO of the stored fact
};

/// The TCFG_FATOS_RELEVANTES rows of company 1.
std::vector<foundation::RCfgFatoRelevante> CarregarCfgFatosRelevantes(db::Connection& conn);

/// The bound insert of a fact into TFATOS_RELEVANTES, not run yet: a blank CODIGO gets a new TKRXGuid.
/// `tipoCampoBlob` 1 writes DESCRICAO as varbinary.
db::Query InsercaoFatoRelevante(db::Connection& conn, TFatoRelevante& fato, int tipoCampoBlob);

/// Stores a fact: a blank CODIGO gets a new TKRXGuid. Returns the CODIGO (also when the insert fails: the
/// failure is logged), or "" when anything else fails. `tipoCampoBlob` 1 writes DESCRICAO as varbinary.
/// `log` receives each line (the caller adds the empty line after it).
std::string GravarFatoRelevante(db::Connection& conn, TFatoRelevante& fato, int tipoCampoBlob,
                                const std::function<void(const std::string&)>& log);

/// One detection run.
class TGeracaoFatosRelevantes {
 public:
  using Log = std::function<void(const std::string&)>;
  using Publicar = std::function<void(const TAlertaFato&)>;

  /// `log` gets each line (the caller adds the empty line after it); `publicar` announces a stored fact.
  TGeracaoFatosRelevantes(db::Connection& conn, TEstadoFatosRelevantes& estado, int tipoCampoBlob, Log log,
                          Publicar publicar);

  /// Cleanup, machine checks, machine-type checks. Errors of a single check are logged and the run goes on;
  /// others (opening the lists, the cleanup) propagate.
  void Executar();

  void ApagarFatosAntigos();
  void VerificarMaquinas();
  void VerificarTiposMaquina();

  /// The checks of one machine.
  void VerificarTempoOperacoes(int codMaquina);
  void VerificarMaquinaParada(int codMaquina);
  void VerificarMaquinaTrabalhando(int codMaquina);
  void VerificarMaquinaGargalo(int codMaquina, const std::string& nome, bool gargalo, bool ociosidade,
                               bool formador);
  void VerificarTipoGargalo(int codTipo, const std::string& tipo, bool gargalo, bool ociosidade, bool formador);

  /// The gate. `tempo` is the elapsed time tested against Tempo (facts 1-4). Stores and publishes when
  /// every test passes; returns true then.
  bool AvaliarFatoRelevante(int codFato, int codigo, bool porTipo, const std::string& nome,
                            const std::string& descricao, TDateTime tempo, const TAlertaFato& alerta);

  /// The configuration of a fact type; a missing one gets its default row first.
  const foundation::RCfgFatoRelevante* ObterCfgFatoRelevante(int codFato);
  /// Verification interval test under the process-wide lock; records now when it passes.
  bool VerificarIntervaloVerificacao(int codFato, int codigo, bool porTipo, TDateTime intervalo);
  /// Resend interval test on the stored facts.
  bool VerificarIntervaloReenvio(int codFato, int codigo, TDateTime intervalo);

  /// Stores a detected fact (company 1, new CODIGO, AREA "Produção"); returns the CODIGO.
  std::string InserirFatoRelevante(int pCodFatoRelevante, const std::string& pNomeMaquina,
                                   const std::string& pDescricao, int pCodMaquina, int pGravidade,
                                   TDateTime pDataHora, const std::string& pControle2 = {},
                                   const std::string& pControle3 = {}, const std::string& pControle4 = {},
                                   const std::string& pControle5 = {});

 private:
  void log(const std::string& linha) { log_(linha); }

  db::Connection& conn_;
  TEstadoFatosRelevantes& estado_;
  int tipoCampoBlob_;
  Log log_;
  Publicar publicar_;
  std::string empresas_;  // company list, read once per run
};

}  // namespace krx::engines::facts
