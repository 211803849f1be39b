// Shared production lookups: the companies a database processes, settings with the local-file fallback,
// the dates up to which calculations have run, the factory flag of a database and the default
// relevant-fact configurations. Every function works on the connection passed in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "foundation/types.h"

namespace krx::db {
class Connection;
}

namespace krx::foundation {

/// The configuration company: settings, calendars and DDO configuration are read for it.
inline constexpr int kEmpresaPadrao = 1;

/// The reset marker of calculation dates (0100-01-01), and the default of a missing calculation date.
TDateTime DataMarcadorReinicio();
inline constexpr std::string_view kDataConfiguracaoPadrao = "2021-01-11T00:00:00.000Z";
/// 2021-01-11 00:00, what an unreadable calculation date reads as.
TDateTime DataConfiguracaoPadrao();

/// The company list of the database as the text "(1, 2, 5)", ready for "... in " + list. All companies
/// when company 1 keeps machines, employees and customers/suppliers in sync (the three flags = 1), else
/// "(1)". Cached per connection-definition name for the life of the process (thread-safe).
/// Throws std::runtime_error "Verifique o cadastro de empresas: ..." without companies or without company 1
/// (nothing is cached then).
std::string ObterEmpresas(db::Connection& conn);
/// Tests only: forgets the cached company lists.
void LimparCacheEmpresasParaTestes();

/// The stop-reason code that marks set-up (TCFG_SER.COD_MOT_PAR_SETUP of company 1; 0 without a row).
int ObterMotivoParadaSetup(db::Connection& conn);

/// Always tsPMD5.
ETipoSistema ObterTipoSistema(db::Connection& conn);

/// Opens its own connection on the definition and reads TDatabase_Factory of the alias: true when 1.
/// An error opening the connection propagates; no row gives false.
bool DatabaseEhFactory(std::string_view pConnDefName, std::string_view pDBAlias);

/// Settings value: TINI first; when it is missing or empty, the same section and key of the local file
/// `pasta` / `arquivo` (resolved at the moment of the read) with `padrao` as the file default. A non-empty
/// result taken from there is stored in TINI, so each key comes from the file at most once.
std::string LerConfiguracao(db::Connection& conn, std::string_view secao, std::string_view chave,
                            std::string_view padrao, const std::filesystem::path& pasta = ".",
                            std::string_view arquivo = "KRXColetor.ini");

/// Date of the last calculation `nome` (key "DT_ULTIMO_CALC_" + nome, default "0"). "0" reads as the
/// earliest order approval date (min TOS.DT_APROVACAO, 0.0 without orders); an unreadable text as
/// 2021-01-11.
TDateTime ObterDtUltimoCalculo(db::Connection& conn, std::string_view nome);
/// Stores it as ISO 8601 text, under the process-wide date-write lock.
void GravarDtUltimoCalculo(db::Connection& conn, std::string_view nome, TDateTime data);

/// Calculation date of a settings key (default "2021-01-11T00:00:00.000Z"; unreadable: 2021-01-11). The
/// reset marker (any time on 0100-01-01) reads as the earliest order approval date.
TDateTime ObterDataConfiguracao(db::Connection& conn, std::string_view chave);
/// Stores it as ISO 8601 text, under the process-wide date-write lock.
void GravarDataConfiguracao(db::Connection& conn, std::string_view chave, TDateTime data);

/// One row of TCFG_FATOS_RELEVANTES.
struct RCfgFatoRelevante {
  int CodEmpresa = 0;
  int Codigo = 0;
  bool Ativo = false;
  std::string Descricao;
  std::string Obs;
  TDateTime IntervaloVerificacao = 0.0;  // time of day
  TDateTime IntervaloReenvio = 0.0;
  TDateTime Tempo = 0.0;
};

/// Inserts one configuration row (OBS cast to varbinary when TOS.OBS is an image column).
void InserirCfgFatoRelevante(db::Connection& conn, const RCfgFatoRelevante& cfg);
/// The default configuration of fact kind `codigo` (1 to 11) for a company.
/// Throws std::invalid_argument for another code.
RCfgFatoRelevante CfgFatoRelevantePadrao(int codEmpresa, int codigo);
/// Inserts the default configuration of fact kind `codigo` (1 to 11).
void InserirCfgFatoRelevantePadrao(db::Connection& conn, int codEmpresa, int codigo);

}  // namespace krx::foundation
