// Companies, settings with the local-file fallback, calculation dates, factory flag, default fact rows.
#include "foundation/lookups.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "db/backend.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/profile_file.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

std::mutex g_cacheEmpresasLock;                       // company-cache lock
// An entry is added only after a successful query and is never removed, except by
// LimparCacheEmpresasParaTestes. A definition's first result therefore lasts for the life of the
// process, and a failure is retried on the next call.
std::map<std::string, std::string> g_cacheEmpresas;   // definition name -> "(1, 2)"; guarded by it
std::mutex g_gravacoesDataLock;                       // guards g_gravacaoDataLocks (held for the look-up only)
// One mutex per definition name is created on first use and never erased, so a reference returned
// by TravaGravacaoData stays valid after the map lock is released.
std::map<std::string, std::unique_ptr<std::mutex>> g_gravacaoDataLocks;  // date-write lock per definition

constexpr const char* kSqlMinAprovacao = "select min(TOS.DT_APROVACAO) as DT_APROVACAO from TOS";

TDateTime menorDataAprovacao(db::Connection& conn) {
  db::Query q(conn, kSqlMinAprovacao);
  q.open();
  // Returns 0.0 only when the query yields no row at all.
  return q.eof() ? 0.0 : q.field("DT_APROVACAO").asDateTime();
}

struct FatoPadrao {
  int codigo;
  const char* descricao;
  const char* verificacao;
  const char* reenvio;
  const char* tempo;
  const char* obs;
};

constexpr FatoPadrao kFatosPadrao[] = {
    {1, "Tempo de setup ultrapassado.", "00:30:00", "00:30:00", "00:10:00",
     "O fato relevante somente será gerado se o tempo de setup ultrapsassar o valor definido no "
     "processo(ex. 1 hora) somado ao tempo(ex 10 minutos). Gerará o fato relevante quando o setup "
     "ultrapassar 1:10 conforme exemplo."},
    {2, "Tempo de motivo de parada muito grande.", "01:00:00", "00:30:00", "00:30:00",
     "O fato relevante somente será gerado se o tempo do motivo de parada for maior que o tempo(ex 1 hora) "
     "configurado. Quando o motivo de parada for maior que 1 hora o fato relevante será gerado."},
    {3, "Tempo de operação ultrapassado.", "00:30:00", "00:30:00", "00:10:00",
     "O fato relevante somente será gerado se o tempo do processo (ex 10 horas) for ultrapassado pelo "
     "tempo configurado (ex 30 minutos).Gerará o fato relevante quando a operação ultrapassar 10:30 "
     "conforme exemplo. "},
    {4, "Máquina sensorizada parada sem justificativa por um periodo muito longo.", "00:10:00", "00:10:00",
     "00:20:00",
     "O fato relevante somente será gerado se o tempo de maquina parada sem motivo for maior que o tempo "
     "configurado."},
    {5, "Máquina sensorizada trabalhando sem apontamento.", "00:02:00", "00:10:00", "00:05:00",
     "O fato relevante somente sera gerado se a maquina comecar a trabalhar e o apontamento nao aconteceu "
     "pelo tempo (2 minutos) configurado."},
    {6, "Máquina como gargalo.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante somente será gerado se uma maquina se econtra como gargalo na fábrica"},
    {7, "Máquina como previsão de ociosidade.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante será gerado se a maquina esta sem operações na fila abaixo do minimo configurado. "
     "Poderá parar por ociosidade."},
    {8, "Máquina geradora de gargalo.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante somente será gerado se a maquina mesmo com operações na fila, estas operações estão "
     "destinadas a maquinas em gargalo."},
    {9, "Tipo de serviço como gargalo.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver em gargalo."},
    {10, "Tipo de serviço como previsão de ociosidade.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver com previsão de ociosidade."},
    {11, "Tipo de serviço como formador de gargalo.", "01:00:00", "01:00:00", "00:30:00",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver com previsão de ociosidade."},
};

}  // namespace

// This is the date that ObterDataConfiguracao treats as a request to start again from the earliest
// approval date.
TDateTime DataMarcadorReinicio() { return encodeDate(100, 1, 1); }

TDateTime DataConfiguracaoPadrao() { return encodeDate(2021, 1, 11); }

// The cache lock is not held during the query, so two threads may both run it. emplace keeps
// whichever entry was inserted first, and both callers return that same string.
std::string ObterEmpresas(db::Connection& conn) {
  const std::string& definicao = conn.definitionName();
  {
    std::lock_guard lock(g_cacheEmpresasLock);
    if (auto it = g_cacheEmpresas.find(definicao); it != g_cacheEmpresas.end()) return it->second;
  }
  db::Query q(conn,
              "select\t\t TEMPRESA.CODIGO, TEMPRESA.MANTER_SINC_MAQUINA, TEMPRESA.MANTER_SINC_FUNCIONARIO, "
              "TEMPRESA.MANTER_SINC_CLIENTE_FORNE from\t\tTEMPRESA order by\tTEMPRESA.CODIGO");
  std::vector<long long> codigos;
  bool achouPadrao = false;
  bool sincroniza = false;
  for (q.open(); !q.eof(); q.next()) {
    const long long codigo = q.field("CODIGO").asInteger();
    codigos.push_back(codigo);
    // Only the first row with the default company code decides whether all companies are listed.
    if (codigo == kEmpresaPadrao && !achouPadrao) {
      achouPadrao = true;
      sincroniza = q.field("MANTER_SINC_MAQUINA").asInteger() == 1 &&
                   q.field("MANTER_SINC_FUNCIONARIO").asInteger() == 1 &&
                   q.field("MANTER_SINC_CLIENTE_FORNE").asInteger() == 1;
    }
  }
  if (codigos.empty()) {
    throw std::runtime_error("Verifique o cadastro de empresas: nenhuma empresa encontrada na base de dados!");
  }
  if (!achouPadrao) {
    throw std::runtime_error("Verifique o cadastro de empresas: empresa código \"" + std::to_string(kEmpresaPadrao) +
                             "\" não encontrada na base de dados!");
  }
  std::string lista = "(";
  // Example: companies 1, 2 and 5, where the default company has all three MANTER_SINC flags equal
  // to 1, give "(1, 2, 5)". If any of those flags is not 1, the list holds only kEmpresaPadrao.
  if (sincroniza) {
    for (std::size_t i = 0; i < codigos.size(); ++i) {
      if (i > 0) lista += ", ";
      lista += std::to_string(codigos[i]);
    }
  } else {
    lista += std::to_string(kEmpresaPadrao);
  }
  lista += ")";
  std::lock_guard lock(g_cacheEmpresasLock);
  return g_cacheEmpresas.emplace(definicao, std::move(lista)).first->second;
}

void LimparCacheEmpresasParaTestes() {
  std::lock_guard lock(g_cacheEmpresasLock);
  g_cacheEmpresas.clear();
}

int ObterMotivoParadaSetup(db::Connection& conn) {
  // Reads the configuration of company 1 only, and returns 0 when that row is missing.
  db::Query q(conn, "select TCFG_SER.COD_MOT_PAR_SETUP from TCFG_SER where (TCFG_SER.COD_EMPRESA = 1)");
  q.open();
  return q.eof() ? 0 : static_cast<int>(q.field("COD_MOT_PAR_SETUP").asInteger());
}

// The connection is not consulted; the answer is always tsPMD5.
ETipoSistema ObterTipoSistema(db::Connection& /*conn*/) { return ETipoSistema::tsPMD5; }

bool DatabaseEhFactory(std::string_view pConnDefName, std::string_view pDBAlias) {
  // Uses a temporary connection on the definition. A connection that fails to open yields false
  // instead of an exception, but errors from the query still propagate.
  auto conn = db::Connection::openDefinition(pConnDefName);
  if (!conn.isOpen()) return false;
  db::Query q(conn, "select TDatabase_Factory from TDatabase where TDatabase_Id = :TDATABASE_ID");
  q.bind("TDATABASE_ID", std::string(pDBAlias));
  q.open();
  return !q.eof() && q.field("TDatabase_Factory").asInteger() == 1;
}

// The database value wins. When it is empty, the local profile file is read with `padrao`, and any
// non-empty result is written back to TINI. The default itself is therefore stored: a padrao of
// "0" is saved as "0", and later reads find it in the database. GetValue creates TINI when it is
// missing, so SetValue can rely on the table.
std::string LerConfiguracao(db::Connection& conn, std::string_view secao, std::string_view chave,
                            std::string_view padrao, const std::filesystem::path& pasta, std::string_view arquivo) {
  std::string valor = TKRXIni::GetValue(conn, secao, "", chave);
  if (valor.empty()) {
    const ProfileFile local(pasta / std::string(arquivo));
    valor = local.ReadString(secao, chave, padrao);
    if (!valor.empty()) TKRXIni::SetValue(conn, secao, valor, chave);
  }
  return valor;
}

TDateTime ObterDtUltimoCalculo(db::Connection& conn, std::string_view nome) {
  const std::string texto = LerConfiguracao(conn, kSecaoServidorColetor, "DT_ULTIMO_CALC_" + std::string(nome), "0");
  // "0" means no calculation has been recorded yet, so the earliest approval date in TOS is used.
  // Text that does not parse as ISO 8601 falls back to DataConfiguracaoPadrao.
  if (TextoIgual(texto, "0")) return menorDataAprovacao(conn);
  return fromIso8601(texto).value_or(DataConfiguracaoPadrao());
}

namespace {

// Date writes of one database are serialised (the write is a read followed by an update or an insert of the
// key). The write under the lock may wait for the database's write lock, so the lock is one per connection
// definition: a database held by a long transaction stalls only its own date writes, never another
// database's. A connection inside a transaction may already hold the database lock, and another thread
// waiting for it under the date-write lock would wait for this one: dates are written after commit.
std::mutex& TravaGravacaoData(db::Connection& conn, std::string_view chave) {
  // The check happens before any lock is taken, so a call made inside a transaction fails at once
  // instead of risking the wait described above.
  if (conn.isOpen() && conn.backend().inTransaction()) {
    throw std::logic_error("data de cálculo \"" + std::string(chave) + "\" gravada dentro de uma transação");
  }
  std::lock_guard lock(g_gravacoesDataLock);
  // operator[] creates the map entry on first use; only the map look-up is done under
  // g_gravacoesDataLock.
  auto& trava = g_gravacaoDataLocks[conn.definitionName()];
  if (!trava) trava = std::make_unique<std::mutex>();
  return *trava;
}

}  // namespace

void GravarDtUltimoCalculo(db::Connection& conn, std::string_view nome, TDateTime data) {
  // The per-definition lock serialises the read-then-write done by SetValue, so two threads cannot
  // both insert the same key.
  std::lock_guard lock(TravaGravacaoData(conn, nome));
  TKRXIni::SetValue(conn, kSecaoServidorColetor, toIso8601(data), "DT_ULTIMO_CALC_" + std::string(nome));
}

TDateTime ObterDataConfiguracao(db::Connection& conn, std::string_view chave) {
  // An unparsable value falls back to the fixed default date. A stored value whose date decodes to
  // 1 Jan 100 (see DataMarcadorReinicio) is replaced by the earliest approval date.
  const std::string texto = LerConfiguracao(conn, kSecaoServidorColetor, chave, kDataConfiguracaoPadrao);
  const TDateTime data = fromIso8601(texto).value_or(DataConfiguracaoPadrao());
  const DateParts d = decodeDate(data);
  if (d.year == 100 && d.month == 1 && d.day == 1) return menorDataAprovacao(conn);
  return data;
}

void GravarDataConfiguracao(db::Connection& conn, std::string_view chave, TDateTime data) {
  std::lock_guard lock(TravaGravacaoData(conn, chave));
  TKRXIni::SetValue(conn, kSecaoServidorColetor, toIso8601(data), chave);
}

void InserirCfgFatoRelevante(db::Connection& conn, const RCfgFatoRelevante& cfg) {
  // When VerificaCampoBlobImage reports true, OBS is cast to varbinary(max) in the statement text;
  // otherwise the parameter is inserted as bound.
  const std::string obs = VerificaCampoBlobImage(conn) ? "cast(:OBS as varbinary(max))" : ":OBS";
  db::Query q(conn,
              "insert into TCFG_FATOS_RELEVANTES ( COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, INTERVALO_VERIFICACAO, "
              "INTERVALO_REENVIO, TEMPO, OBS ) values ( :COD_EMPRESA, :CODIGO, :DESCRICAO, :ATIVO, "
              ":INTERVALO_VERIFICACAO, :INTERVALO_REENVIO, :TEMPO, " +
                  obs + " )");
  q.bind("COD_EMPRESA", cfg.CodEmpresa);
  q.bind("CODIGO", cfg.Codigo);
  q.bind("DESCRICAO", cfg.Descricao);
  q.bind("ATIVO", cfg.Ativo ? 1 : 0);
  q.bind("INTERVALO_VERIFICACAO", cfg.IntervaloVerificacao);
  q.bind("INTERVALO_REENVIO", cfg.IntervaloReenvio);
  q.bind("TEMPO", cfg.Tempo);
  q.bind("OBS", cfg.Obs);
  q.execute();
}

// Linear search over the default table. Codes 1 to 11 are found; any other code throws
// invalid_argument. Interval texts such as "00:30:00" are converted with strToTime, and every
// default row starts active.
RCfgFatoRelevante CfgFatoRelevantePadrao(int codEmpresa, int codigo) {
  for (const auto& f : kFatosPadrao) {
    if (f.codigo != codigo) continue;
    RCfgFatoRelevante cfg;
    cfg.CodEmpresa = codEmpresa;
    cfg.Codigo = codigo;
    cfg.Ativo = true;
    cfg.Descricao = f.descricao;
    cfg.Obs = f.obs;
    cfg.IntervaloVerificacao = strToTime(f.verificacao);
    cfg.IntervaloReenvio = strToTime(f.reenvio);
    cfg.Tempo = strToTime(f.tempo);
    return cfg;
  }
  throw std::invalid_argument("fato relevante sem configuração padrão: " + std::to_string(codigo));
}

void InserirCfgFatoRelevantePadrao(db::Connection& conn, int codEmpresa, int codigo) {
  // The row is inserted without checking whether it already exists, so any duplicate-key error
  // from the server propagates to the caller.
  InserirCfgFatoRelevante(conn, CfgFatoRelevantePadrao(codEmpresa, codigo));
}

}  // namespace krx::foundation
