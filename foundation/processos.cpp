// Order and process lookups.
#include "foundation/processos.h"

#include <charconv>
#include <stdexcept>

#include "base/clock.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace krx::foundation {

namespace {

// Decimal text of a code. It is used only to build the error text of ObterCodigoProcessoAnterior.
std::string n(int v) { return std::to_string(v); }

// A column of the current row; the null value when the result is empty.
db::Value campo(const db::Query& q, std::string_view nome) { return q.eof() ? db::Value{} : q.field(nome); }

using Parametros = std::initializer_list<std::pair<std::string_view, db::Value>>;

// Opens a lookup with its values bound (errors worded as SelectSql words them).
db::Query consulta(db::Connection& conn, std::string sql, Parametros parametros) {
  db::Query q(conn, std::move(sql));
  // Every named parameter is bound before SelectSql opens the query. The caller gets it back on
  // its first row, or at eof when nothing matched. Single-row readers go through campo so an empty
  // result yields the null value instead of a field read on eof.
  for (const auto& [nome, valor] : parametros) q.bind(nome, valor);
  SelectSql(q);
  return q;
}

// Runs a statement without rows with its values bound.
void executar(db::Connection& conn, std::string sql, Parametros parametros) {
  db::Query q(conn, std::move(sql));
  for (const auto& [nome, valor] : parametros) q.bind(nome, valor);
  // Only for statements that return no rows. Errors from execute propagate unchanged, unlike
  // consulta's, which SelectSql words.
  q.execute();
}

// A value compared with text (the codes of the booking and finalization lookups).
db::Value texto(int v) { return db::Value(std::to_string(v)); }
// Copies the view into an owned std::string, so the bound value does not depend on the caller's
// buffer once the query runs.
db::Value texto(std::string_view v) { return db::Value(std::string(v)); }

// The values of chavesProcessoCitadas.
db::Query consultaProcessoCitado(db::Connection& conn, std::string sql, int codEmpresa, int codOs, int codOsAux,
                                 std::string_view codProcesso) {
  // All four keys are bound as text, even the integer ones, to match chavesProcessoCitadas. For
  // example, company 1 and order 10 bind "1" and "10".
  return consulta(conn, std::move(sql),
                  {{"COD_EMPRESA", texto(codEmpresa)},
                   {"COD_OS", texto(codOs)},
                   {"COD_OS_AUX", texto(codOsAux)},
                   {"COD_PROCESSO", texto(codProcesso)}});
}

// The four keys of a process in the booking and finalization lookups, all compared with text.
std::string chavesProcessoCitadas(std::string_view tabela, std::string_view empresa, std::string_view os,
                                  std::string_view osAux, std::string_view processo) {
  const std::string t(tabela);
  // The result starts with a space because callers append it straight after "... where". For
  // example, ("TCTRL_PH", "COD_EMPRESA", ...) gives " (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and
  // (TCTRL_PH.COD_OS = :COD_OS) and ...".
  return " (" + t + "." + std::string(empresa) + " = :COD_EMPRESA) and (" + t + "." + std::string(os) +
         " = :COD_OS) and (" + t + "." + std::string(osAux) + " = :COD_OS_AUX) and (" + t + "." +
         std::string(processo) + " = :COD_PROCESSO)";
}

// Always throws and never returns. A db::DbError keeps its kind, SQL state and native code under
// the new text; any other exception becomes a std::runtime_error with that text.
void relancarComTexto(const std::exception& e, const std::string& texto) {
  if (const auto* dbe = dynamic_cast<const db::DbError*>(&e)) {
    throw db::DbError(dbe->kind(), texto, dbe->sqlState(), dbe->nativeCode());
  }
  throw std::runtime_error(texto);
}

}  // namespace

std::string PalavraPrimeiraLinha(const db::Connection& conn) {
  std::string driver;
  // The driver id comes from the registered definition that the connection names. When no
  // definition is found it stays empty, and the overload below then answers "top".
  if (auto def = db::ConnectionDefinitions::instance().find(conn.definitionName())) driver = def->driverId();
  return PalavraPrimeiraLinha(driver);
}

// Only driver id "FB" gives "first"; every other id, empty included, gives "top". Callers build
// "select " + word + " 1 ..." to take a single row.
std::string PalavraPrimeiraLinha(std::string_view driverId) { return driverId == "FB" ? "first" : "top"; }

std::vector<int> ObterListaInteiros(std::string_view texto) {
  std::vector<int> out;
  // Parts come from ObterListaTexto split on ';'. A part is kept only when its whole text parses
  // as an int.
  for (const auto& parte : ObterListaTexto(';', texto)) {
    int v = 0;
    const char* first = parte.data();
    const char* last = parte.data() + parte.size();
    // std::from_chars rejects a leading '+', so it is skipped here. A lone "+" leaves first ==
    // last and is dropped by the check below.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // Non-numeric text, trailing characters, empty parts and values out of int range are all
    // skipped silently. For example, "3;+4;x;5a;;-2" gives {3, 4, -2}.
    if (ec == std::errc() && ptr == last && first != last) out.push_back(v);
  }
  return out;
}

int ObterCodigoOsAuxPorTarefa(db::Connection& conn, int codEmpresa, int codOs, int indiceTarefa) {
  auto q = consulta(conn,
                    "select CODIGO from TOS_AUX where (COD_EMPRESA = :COD_EMPRESA) and (COD_OS = :COD_OS) and "
                    "(PRJ_TASKINDEXFIELD = :INDICE_TAREFA)",
                    {{"COD_EMPRESA", codEmpresa}, {"COD_OS", codOs}, {"INDICE_TAREFA", indiceTarefa}});
  // Reads the first matching task only. With no match, the result is whatever the null value from
  // campo converts to.
  return static_cast<int>(campo(q, "CODIGO").asInteger());
}

std::string ObterNomeTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina) {
  auto q = consulta(conn,
                    "select TTP_MAQU.TIPO from TTP_MAQU where (TTP_MAQU.COD_EMPRESA = :COD_EMPRESA) and "
                    "(TTP_MAQU.CODIGO = :COD_TP_MAQUINA)",
                    {{"COD_EMPRESA", codEmpresa}, {"COD_TP_MAQUINA", codTpMaquina}});
  // The type name of the first matching row. Without a row, the null value is converted to text.
  return campo(q, "TIPO").asString();
}

std::string ObterNomeMaquina(db::Connection& conn, int codEmpresa, int codMaquina) {
  auto q = consulta(conn,
                    "select TMAQUINA.NOME from TMAQUINA where (TMAQUINA.COD_EMPRESA = :COD_EMPRESA) and "
                    "(TMAQUINA.CODIGO = :COD_MAQUINA)",
                    {{"COD_EMPRESA", codEmpresa}, {"COD_MAQUINA", codMaquina}});
  // Same pattern for the machine name.
  return campo(q, "NOME").asString();
}

bool ExisteKpiMaquina(db::Connection& conn, int codEmpresa, int codMaquina) {
  auto q = consulta(conn,
                    "select TKPI_MAQUINA.COD_EMPRESA from TKPI_MAQUINA where (TKPI_MAQUINA.COD_EMPRESA = "
                    ":COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = :COD_MAQUINA)",
                    {{"COD_EMPRESA", codEmpresa}, {"COD_MAQUINA", codMaquina}});
  // Only existence matters: the selected column is never read, and any row makes this true.
  return !q.eof();
}

bool ExisteKpiTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina) {
  auto q = consulta(conn,
                    "select TKPI_TP_MAQU.COD_EMPRESA from TKPI_TP_MAQU where (TKPI_TP_MAQU.COD_EMPRESA = "
                    ":COD_EMPRESA) and (TKPI_TP_MAQU.COD_TP_MAQU = :COD_TP_MAQUINA)",
                    {{"COD_EMPRESA", codEmpresa}, {"COD_TP_MAQUINA", codTpMaquina}});
  return !q.eof();
}

void GarantirKpiMaquina(db::Connection& conn, int codEmpresa, int codMaquina) {
  // Check first, then insert the two key columns. Repeated sequential calls leave one row, and the
  // other columns take their database defaults.
  if (ExisteKpiMaquina(conn, codEmpresa, codMaquina)) return;
  executar(conn, "insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA) values (:COD_EMPRESA, :COD_MAQUINA)",
           {{"COD_EMPRESA", codEmpresa}, {"COD_MAQUINA", codMaquina}});
}

void GarantirKpiTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina) {
  if (ExisteKpiTipoMaquina(conn, codEmpresa, codTpMaquina)) return;
  // Same check-then-insert as GarantirKpiMaquina, for the machine-type table.
  executar(conn, "insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU) values (:COD_EMPRESA, :COD_TP_MAQUINA)",
           {{"COD_EMPRESA", codEmpresa}, {"COD_TP_MAQUINA", codTpMaquina}});
}

bool ObterDdoCalculaAutoCfgFila(db::Connection& conn, int codEmpresa) {
  auto q = consulta(conn,
                    "select TCFG_SER.DDO_CALCULA_AUTO_CFG_FILA from TCFG_SER where (TCFG_SER.COD_EMPRESA = "
                    ":COD_EMPRESA)",
                    {{"COD_EMPRESA", codEmpresa}});
  // True only for a stored 1. Any other value, or no TCFG_SER row for the company, gives false.
  return campo(q, "DDO_CALCULA_AUTO_CFG_FILA").asInteger() == 1;
}

double FatorNivelConfianca(long long nivel) {
  static constexpr double kFatores[] = {0.0, 0.26, 0.53, 0.85, 1.29, 1.65, 2.33, 3.09};
  // Levels 0 to 7 index the table directly, and anything outside that range gives 2.0. For
  // example, level 5 gives 1.65, level 0 gives 0.0 and level 9 gives 2.0.
  if (nivel < 0 || nivel > 7) return 2.0;
  return kFatores[nivel];
}

void ObterCfgNivelConfianca(db::Connection& conn, int codEmpresa, double& NivelConfianca,
                            bool& CalcularAutoNivelConfianca, bool& CalcularAutoHorasFila,
                            int& TipoTempoAtravessamento) {
  // Defaults for a company without a TCFG_SER row. The two bool outputs get no default here, so on
  // the early return they keep whatever the caller passed in.
  NivelConfianca = 2.0;
  TipoTempoAtravessamento = 1;
  auto q = consulta(conn,
                    "select TCFG_SER.DDO_NIVEL_CONFIANCA, TCFG_SER.DDO_TP_TEMPO_ATRAVESSA, "
                    "TCFG_SER.DDO_DEFINIR_NIV_CONF_AUTO, TCFG_SER.DDO_CALC_AUTO_HR_FILAS from TCFG_SER where "
                    "(TCFG_SER.COD_EMPRESA = :COD_EMPRESA)",
                    {{"COD_EMPRESA", codEmpresa}});
  if (q.eof()) return;
  // Both flags are true only when the stored value is 1.
  CalcularAutoNivelConfianca = q.field("DDO_DEFINIR_NIV_CONF_AUTO").asInteger() == 1;
  CalcularAutoHorasFila = q.field("DDO_CALC_AUTO_HR_FILAS").asInteger() == 1;
  TipoTempoAtravessamento = static_cast<int>(q.field("DDO_TP_TEMPO_ATRAVESSA").asInteger());
  // The stored level is converted through FatorNivelConfianca, so the output is a factor, not the
  // level. A stored 3 gives 0.85, and a stored 12 gives 2.0.
  NivelConfianca = FatorNivelConfianca(q.field("DDO_NIVEL_CONFIANCA").asInteger());
}

bool ProcessoServicoTerceiro(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                             std::string_view codProcesso) {
  // The join reaches the process's machine type through COD_TP_SERVICO. Inactive types are
  // filtered out, so a process on an inactive type, or a missing process, reads as not outsourced.
  auto q = consulta(conn,
                    "select TTP_MAQU.SERVICO_TERCEIRO from TPRO_PRO inner join TTP_MAQU on (TTP_MAQU.COD_EMPRESA = "
                    "TPRO_PRO.COD_EMPRESA) and (TTP_MAQU.CODIGO = TPRO_PRO.COD_TP_SERVICO) where (TPRO_PRO.COD_EMPRESA = "
                    ":COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and "
                    "(TPRO_PRO.CODIGO = :COD_PROCESSO) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)",
                    {{"COD_EMPRESA", codEmpresa},
                     {"COD_OS", codOs},
                     {"COD_OS_AUX", codOsAux},
                     {"COD_PROCESSO", texto(codProcesso)}});
  return campo(q, "SERVICO_TERCEIRO").asInteger() == 1;
}

void LimparInformacoesDdoProcessos(db::Connection& conn) {
  // The company list comes from ObterEmpresas, which throws when the company registry lacks
  // company 1. The "is not null" filter limits the update to rows that actually hold text.
  ExecutaSql(conn, "update tkpi_pro_pro set tkpi_pro_pro.PCP_INFORMACOES_DDO = null where (tkpi_pro_pro.COD_EMPRESA IN " +
                       ObterEmpresas(conn) + ") and (tkpi_pro_pro.PCP_INFORMACOES_DDO is not null)");
}

void GravarInformacaoDdoProcesso(db::Connection& conn, int tipoCampoBlob, int codEmpresa, int codOs,
                                 int codOsAux, std::string_view codProcesso, std::string_view info,
                                 bool sobrescrever) {
  // Only tipoCampoBlob == 1 makes CampoBlobSql produce its other form of the value expression;
  // every other number gives the same form.
  std::string sql = "update tkpi_pro_pro set tkpi_pro_pro.pcp_informacoes_ddo = " +
                    CampoBlobSql(tipoCampoBlob == 1, ":pInfo") +
                    " where (tkpi_pro_pro.cod_empresa = :pCodEmpresa) and (tkpi_pro_pro.cod_os = :pCodOs) and "
                    "(tkpi_pro_pro.cod_os_aux = :pCodOsAux) and (tkpi_pro_pro.cod_processo = :pCodProcesso)";
  if (!sobrescrever) {
    // Without sobrescrever, only a row whose text is null or empty receives the new text, so
    // existing text is kept. A row that does not qualify is left untouched without any error.
    sql += " and ((tkpi_pro_pro.pcp_informacoes_ddo is NULL) or (coalesce(tkpi_pro_pro.pcp_informacoes_ddo, '') = ''))";
  }
  db::Query q(conn, std::move(sql));
  q.bind("pInfo", std::string(info));
  q.bind("pCodEmpresa", codEmpresa);
  q.bind("pCodOs", codOs);
  q.bind("pCodOsAux", codOsAux);
  // The process code is bound as text, while the three numeric keys are bound as integers.
  q.bind("pCodProcesso", std::string(codProcesso));
  q.execute();
}

void LimparInformacoesDdoOs(db::Connection& conn, int tipoCampoBlob) {
  const std::string empresas = ObterEmpresas(conn);
  // First pass: clear every item of the listed companies. It must run before the second pass; in
  // the other order, the clear would erase the finished-order text just written.
  ExecutaSql(conn, "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_INFORMACOES_DDO = null where (TKPI_OS_AUX.COD_EMPRESA IN " +
                       empresas + ") and (TKPI_OS_AUX.PCP_INFORMACOES_DDO is not null)");
  // Second pass: every item at 100 percent or more gets the fixed finished-order text. The company
  // list is read once, so both passes cover the same companies.
  ExecutaSql(conn, "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_INFORMACOES_DDO = " +
                       CampoBlobSql(tipoCampoBlob == 1, QuotedStr("Ordem de serviço já concluída")) +
                       " where (TKPI_OS_AUX.COD_EMPRESA IN " + empresas + ") and (TKPI_OS_AUX.PCP_OS_PERCENTUAL >= 100)");
}

void GravarInformacaoDdoOs(db::Connection& conn, int tipoCampoBlob, int codEmpresa, int codOs, int codOsAux,
                           std::string_view info, bool comProblema, bool sobrescrever) {
  // An item without a computed percentage (null) is not finished: it gets its text.
  std::string sql =
      "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_OS_COM_PROBLEMA = :OS_COM_PROBLEMA, TKPI_OS_AUX.PCP_INFORMACOES_DDO = ( "
      "case when (coalesce(TKPI_OS_AUX.PCP_OS_PERCENTUAL, 0) < 100) then " +
      CampoBlobSql(tipoCampoBlob == 1, ":INFORMACOES_DDO") + " else " +
      CampoBlobSql(tipoCampoBlob == 1, QuotedStr("Ordem de serviço concluída")) +
      " end ) where (TKPI_OS_AUX.COD_EMPRESA = :COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = :COD_OS) and "
      "(TKPI_OS_AUX.COD_OS_AUX = :COD_OS_AUX)";
  if (!sobrescrever) {
    // This condition also gates PCP_OS_COM_PROBLEMA. Without sobrescrever, an item that already
    // has text keeps its old problem flag as well as its text.
    sql += " and ((TKPI_OS_AUX.PCP_INFORMACOES_DDO is NULL) or (coalesce(TKPI_OS_AUX.PCP_INFORMACOES_DDO, '') = ''))";
  }
  db::Query q(conn, std::move(sql));
  // The flag is stored as 1 or 0.
  q.bind("OS_COM_PROBLEMA", comProblema ? 1 : 0);
  q.bind("INFORMACOES_DDO", std::string(info));
  q.bind("COD_EMPRESA", codEmpresa);
  q.bind("COD_OS", codOs);
  q.bind("COD_OS_AUX", codOsAux);
  q.execute();
}

// Deletes every row of every company. Unlike the clears above, it has no ObterEmpresas filter.
void LimparTarefasPredecessoras(db::Connection& conn) { ExecutaSql(conn, "delete from TLISTA_TAREFA_PREDECESSORAS"); }

namespace {

// Shared by the lookup and the insert, so both use the same four parameter names.
void bindPredecessora(db::Query& q, int codEmpresa, int codOs, int codOsAux, int codOsAuxPredecessora) {
  q.bind("COD_EMPRESA", codEmpresa);
  q.bind("COD_OS", codOs);
  q.bind("COD_OS_AUX", codOsAux);
  q.bind("COD_OS_AUX_PREDECESSORA", codOsAuxPredecessora);
}

}  // namespace

bool ExisteTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                              int codOsAuxPredecessora) {
  db::Query q(conn,
              "select TLISTA_TAREFA_PREDECESSORAS.COD_EMPRESA from TLISTA_TAREFA_PREDECESSORAS where "
              "(TLISTA_TAREFA_PREDECESSORAS.COD_EMPRESA = :COD_EMPRESA) and (TLISTA_TAREFA_PREDECESSORAS.COD_OS = "
              ":COD_OS) and (TLISTA_TAREFA_PREDECESSORAS.COD_OS_AUX = :COD_OS_AUX) and "
              "(TLISTA_TAREFA_PREDECESSORAS.COD_OS_AUX_PREDECESSORA = :COD_OS_AUX_PREDECESSORA)");
  bindPredecessora(q, codEmpresa, codOs, codOsAux, codOsAuxPredecessora);
  // Opened directly rather than through consulta, so a failure here is not worded by SelectSql.
  q.open();
  return !q.eof();
}

void InserirTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               int codOsAuxPredecessora) {
  db::Query q(conn,
              "insert into TLISTA_TAREFA_PREDECESSORAS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OS_AUX_PREDECESSORA) "
              "values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :COD_OS_AUX_PREDECESSORA)");
  bindPredecessora(q, codEmpresa, codOs, codOsAux, codOsAuxPredecessora);
  q.execute();
}

void RegistrarTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                 int codOsAuxPredecessora) {
  // Check-then-insert: sequential calls with the same four keys store one row.
  if (ExisteTarefaPredecessora(conn, codEmpresa, codOs, codOsAux, codOsAuxPredecessora)) return;
  InserirTarefaPredecessora(conn, codEmpresa, codOs, codOsAux, codOsAuxPredecessora);
}

double ObterHorasApontamentoAberto(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                   std::string_view codProcesso) {
  auto q = consultaProcessoCitado(
      conn,
      "select TAPONTA_ABERTO.DATA, TAPONTA_ABERTO.INICIO from TAPONTA_ABERTO where" +
          chavesProcessoCitadas("TAPONTA_ABERTO", "COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_BARR") +
          " and (coalesce(TAPONTA_ABERTO.MOTIVO_PARADA, 0) = 0)",
      codEmpresa, codOs, codOsAux, codProcesso);
  // The current time is read once, so every row in the sum is measured against the same moment.
  const TDateTime agora = now();
  double horas = 0.0;
  for (; !q.eof(); q.next()) {
    // Each open booking's start combines the date from DATA with the time from INICIO. Its hours
    // run from that start to now, and bookings with a stop reason are excluded by the query. For
    // example, bookings opened 2 h and 30 min ago sum to 2.5.
    horas += HorasEntre(agora, dateFromTwoColumns(q.field("DATA").asDateTime(), q.field("INICIO").asDateTime()));
  }
  // Only the total is clamped, not each row. Rows of -1 h and +3 h give 2.0, and an all-negative
  // total gives 0.0.
  return horas < 0 ? 0.0 : horas;
}

double ObterHorasApontadas(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                           std::string_view codProcesso) {
  auto q = consultaProcessoCitado(
      conn,
      "select TCTRL_PH.DATA, TCTRL_PH.INICIO, TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where" +
          chavesProcessoCitadas("TCTRL_PH", "COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_BARR") +
          " and (coalesce(TCTRL_PH.MOTIVO_PARADA, 0) = 0)",
      codEmpresa, codOs, codOsAux, codProcesso);
  double horas = 0.0;
  for (; !q.eof(); q.next()) {
    // Each closed booking contributes its end, built from DATA_FIM and FIM, minus its start, built
    // from DATA and INICIO. HorasEntre takes the later moment first, as in the function above.
    horas += HorasEntre(dateFromTwoColumns(q.field("DATA_FIM").asDateTime(), q.field("FIM").asDateTime()),
                        dateFromTwoColumns(q.field("DATA").asDateTime(), q.field("INICIO").asDateTime()));
  }
  // As above, the clamp applies to the sum, so a total below zero reads as 0.0.
  return horas < 0 ? 0.0 : horas;
}

bool ObterDataFinalizacaoProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                  std::string_view codProcesso, TDateTime& Data) {
  auto q = consultaProcessoCitado(conn,
                                  "select TPRO_PRO.DT_FINALIZACAO, TPRO_PRO.HR_FINALIZACAO from TPRO_PRO where" +
                                      chavesProcessoCitadas("TPRO_PRO", "cod_empresa", "cod_os", "cod_os_aux", "CODIGO"),
                                  codEmpresa, codOs, codOsAux, codProcesso);
  // Data is always written, even when the result is false. With no row, both columns are the null
  // value.
  Data = dateFromTwoColumns(campo(q, "DT_FINALIZACAO").asDateTime(), campo(q, "HR_FINALIZACAO").asDateTime());
  // A date on or before 1970-01-01, such as an empty or zero finalization, counts as not
  // finalized.
  return Data > encodeDate(1970, 1, 1);
}

bool ExisteApontamentoAberto(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                             std::string_view codProcesso, TDateTime& Data) {
  auto q = consultaProcessoCitado(conn,
                                  "select count(*) as contagem from taponta_aberto where" +
                                      chavesProcessoCitadas("taponta_aberto", "cod_empresa", "cod_os", "cod_os_aux",
                                                            "cod_barr"),
                                  codEmpresa, codOs, codOsAux, codProcesso);
  // Data is set to now whatever the count. In ObterDataFimProcesso a false result here leaves now
  // in place only until the next step overwrites it.
  Data = now();
  // True when at least one open booking exists for the process, including one with a stop reason.
  return campo(q, "contagem").asInteger() > 0;
}

bool ObterUltimoFimApontamento(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               std::string_view codProcesso, TDateTime& Data) {
  auto q = consultaProcessoCitado(conn,
                                  "select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where" +
                                      chavesProcessoCitadas("TCTRL_PH", "COD_EMPRESA", "COD_OS", "COD_OS_AUX",
                                                            "COD_BARR") +
                                      " order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc",
                                  codEmpresa, codOs, codOsAux, codProcesso);
  // With no closed booking, Data is left as the caller had it.
  if (q.eof()) return false;
  // The latest booking end, taken from the first row of the descending order on DATA_FIM, then
  // FIM.
  Data = dateFromTwoColumns(q.field("DATA_FIM").asDateTime(), q.field("FIM").asDateTime());
  return true;
}

TDateTime ObterDataFimProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               std::string_view codProcesso, MemoriaProcessos* memoria) {
  if (memoria != nullptr) {
    // The cache is searched with a tuple of references, so a lookup does not build a std::string
    // from codProcesso.
    const auto it = memoria->datasFim.find(std::forward_as_tuple(codEmpresa, codOs, codOsAux, codProcesso));
    if (it != memoria->datasFim.end()) return it->second;
  }
  TDateTime data = 0.0;
  // Steps are tried in order until one succeeds: finalization date, then an open booking (now),
  // then the last booking end. Each step may overwrite data, so this order decides which source
  // wins.
  if (!ObterDataFinalizacaoProcesso(conn, codEmpresa, codOs, codOsAux, codProcesso, data) &&
      !ExisteApontamentoAberto(conn, codEmpresa, codOs, codOsAux, codProcesso, data) &&
      !ObterUltimoFimApontamento(conn, codEmpresa, codOs, codOsAux, codProcesso, data)) {
    // -1.0 marks a process with no finalization and no booking, open or closed.
    data = -1.0;
  }
  if (memoria != nullptr) {
    // Every result is cached, -1.0 included, so later calls with the same memoria repeat no query.
    // emplace never replaces an entry that already exists.
    memoria->datasFim.emplace(MemoriaProcessos::Chave(codEmpresa, codOs, codOsAux, codProcesso), data);
  }
  return data;
}

void ObterUltimaMaquinaApontada(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, int& CodMaquina, std::string& NomeMaquina) {
  // Takes the machine of the latest booking end, built from DATA_FIM and then FIM, using the
  // driver's one-row keyword.
  auto q = consulta(conn,
                    "select " + PalavraPrimeiraLinha(conn) +
                        " 1 tmaquina.codigo as cod_maquina, tmaquina.nome as nome_maquina from tctrl_ph inner join "
                        "tmaquina on (tctrl_ph.cod_empresa = tmaquina.cod_empresa) and (tctrl_ph.cod_maquina = "
                        "tmaquina.codigo) where (tctrl_ph.cod_empresa = :COD_EMPRESA) and (tctrl_ph.cod_os = :COD_OS) "
                        "and (tctrl_ph.cod_os_aux = :COD_OS_AUX) and (tctrl_ph.cod_barr = :COD_PROCESSO) order by "
                        "tctrl_ph.data_fim desc, tctrl_ph.fim desc",
                    {{"COD_EMPRESA", codEmpresa},
                     {"COD_OS", codOs},
                     {"COD_OS_AUX", codOsAux},
                     {"COD_PROCESSO", texto(codProcesso)}});
  // With no booking, both outputs receive the null value's conversions.
  CodMaquina = static_cast<int>(campo(q, "cod_maquina").asInteger());
  NomeMaquina = campo(q, "nome_maquina").asString();
}

std::string ObterCodigoProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                        std::string_view codProcesso) {
  try {
    // For row t1 of the given process, the subquery picks the process with the highest seq below
    // it in the same item. Processes flagged nao_enviar_planejamento are excluded on both sides,
    // so a flagged process has no previous one and is never chosen as one.
    auto q = consulta(conn,
                      " select top 1 ( select " + PalavraPrimeiraLinha(conn) +
                          " 1 t2.codigo from tpro_pro t2 where (t2.cod_empresa = t1.cod_empresa) and (t2.cod_os = "
                          "t1.cod_os) and (t2.cod_os_aux = t1.cod_os_aux) and (t2.codigo <> t1.codigo) and "
                          "(coalesce(t2.nao_enviar_planejamento, 0) = 0) and (t2.seq < t1.seq) order by t2.seq desc ) "
                          "as codigo from tpro_pro t1 where (t1.cod_empresa = :COD_EMPRESA) and (t1.cod_os = :COD_OS) "
                          "and (t1.cod_os_aux = :COD_OS_AUX) and (t1.codigo = :COD_PROCESSO) and "
                          "(coalesce(t1.nao_enviar_planejamento, 0) = 0)",
                      {{"COD_EMPRESA", codEmpresa},
                       {"COD_OS", codOs},
                       {"COD_OS_AUX", codOsAux},
                       {"COD_PROCESSO", texto(codProcesso)}});
    // Empty text (or the null value's text) means no previous process. Callers test empty() for
    // that case.
    return campo(q, "codigo").asString();
  } catch (const std::exception& e) {
    // Rethrows with context, followed by \r and the original message. For example, codOs 10,
    // codOsAux 2 and process "A" give: Erro ao obter código do processo anterior (Serviço: "10",
    // OS: "2", Processo: "A").
    relancarComTexto(e, "Erro ao obter código do processo anterior (Serviço: \"" + n(codOs) + "\", OS: \"" +
                              n(codOsAux) + "\", Processo: \"" + std::string(codProcesso) + "\")\r" + e.what());
  }
  // Not reached, because relancarComTexto always throws.
  return {};
}

void ObterFimProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux, std::string_view codProcesso,
                      bool servicoTerceiro, TDateTime& Data, std::string& NomeMaquina, int& CodMaquina,
                      MemoriaProcessos* memoria) {
  if (memoria != nullptr) {
    // The key includes servicoTerceiro, so the same process asked with each flag value is cached
    // separately.
    const auto it =
        memoria->fins.find(std::forward_as_tuple(codEmpresa, codOs, codOsAux, codProcesso, servicoTerceiro));
    if (it != memoria->fins.end()) {
      Data = it->second.data;
      NomeMaquina = it->second.nomeMaquina;
      CodMaquina = it->second.codMaquina;
      return;
    }
  }
  // Defaults for a miss: no end date and no machine. The outsourced branch never changes the
  // machine outputs.
  Data = -1.0;
  CodMaquina = -1;
  NomeMaquina.clear();
  if (servicoTerceiro) {
    auto q = consulta(conn,
                      "select TPRO_PRO.DT_FINALIZACAO data_fim from TPRO_PRO where (TPRO_PRO.COD_EMPRESA = "
                      ":COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and "
                      "(TPRO_PRO.CODIGO = :COD_PROCESSO)",
                      {{"COD_EMPRESA", codEmpresa},
                       {"COD_OS", codOs},
                       {"COD_OS_AUX", codOsAux},
                       {"COD_PROCESSO", texto(codProcesso)}});
    // Without a finalization date the outsourced process has no end yet.
    if (!q.eof() && !q.field("data_fim").isNull()) Data = endOfDay(q.field("data_fim").asDateTime());
  } else {
    // ObterDataFimProcesso gets the same memoria, so its date is also cached under its own key.
    Data = ObterDataFimProcesso(conn, codEmpresa, codOs, codOsAux, codProcesso, memoria);
    ObterUltimaMaquinaApontada(conn, codEmpresa, codOs, codOsAux, codProcesso, CodMaquina, NomeMaquina);
  }
  if (memoria != nullptr) {
    // Every computed result is stored, including Data = -1.0.
    memoria->fins.emplace(std::make_tuple(codEmpresa, codOs, codOsAux, std::string(codProcesso), servicoTerceiro),
                           MemoriaProcessos::Fim{Data, NomeMaquina, CodMaquina});
  }
}

void ObterDataLiberacaoProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, TDateTime& Data, std::string& NomeMaquina,
                                int& CodMaquina, MemoriaProcessos* memoria) {
  Data = -1.0;
  CodMaquina = -1;
  NomeMaquina.clear();
  // With a previous process, the release is that process's end. Whether it is outsourced is
  // decided per process through ProcessoServicoTerceiro.
  const std::string anterior = ObterCodigoProcessoAnterior(conn, codEmpresa, codOs, codOsAux, codProcesso);
  if (!anterior.empty()) {
    const bool terceiro = ProcessoServicoTerceiro(conn, codEmpresa, codOs, codOsAux, anterior);
    ObterFimProcesso(conn, codEmpresa, codOs, codOsAux, anterior, terceiro, Data, NomeMaquina, CodMaquina, memoria);
    return;
  }
  {
    auto q = consulta(conn,
                      "select TKPI_OS_AUX.PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where (TKPI_OS_AUX.COD_EMPRESA = "
                      ":COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = :COD_OS) and (TKPI_OS_AUX.COD_OS_AUX = :COD_OS_AUX)",
                      {{"COD_EMPRESA", codEmpresa}, {"COD_OS", codOs}, {"COD_OS_AUX", codOsAux}});
    // With no previous process, the starting candidate is the item's minimum start date.
    Data = campo(q, "PCP_DT_INICIO_MINIMO").asDateTime();
  }
  auto primeiro = consulta(
      conn,
      "select " + PalavraPrimeiraLinha(conn) +
          " 1 TCTRL_PH.DATA, TCTRL_PH.INICIO, TCTRL_PH.COD_MAQUINA as COD_MAQUINA, (select NOME from TMAQUINA where "
          "(TMAQUINA.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) AND (TMAQUINA.CODIGO = TCTRL_PH.COD_MAQUINA) ) as "
          "NOME_MAQUINA from TCTRL_PH where (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and (TCTRL_PH.COD_OS = :COD_OS) and "
          "(TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) order by TCTRL_PH.DATA, TCTRL_PH.INICIO",
      {{"COD_EMPRESA", codEmpresa}, {"COD_OS", codOs}, {"COD_OS_AUX", codOsAux}});
  // With no booking at all on the item, the order's approval date replaces the minimum start date.
  // The machine stays -1 and empty.
  if (primeiro.eof()) {
    auto q = consulta(conn,
                      "select TOS.DT_APROVACAO from TOS where (TOS.COD_EMPRESA = :COD_EMPRESA) and (TOS.CODIGO = "
                      ":COD_OS)",
                      {{"COD_EMPRESA", codEmpresa}, {"COD_OS", codOs}});
    Data = campo(q, "DT_APROVACAO").asDateTime();
    return;
  }
  // The earliest booking on the item, across all its processes, ordered by DATA then INICIO.
  const TDateTime inicio =
      dateFromTwoColumns(primeiro.field("DATA").asDateTime(), primeiro.field("INICIO").asDateTime());
  // The booking wins only when it starts before the minimum date, and then it also supplies the
  // machine. For example, minimum day 5 08:00 against a booking on day 4 14:00 gives day 4 14:00.
  // A later booking leaves the minimum date with machine -1.
  if (inicio < Data) {
    Data = inicio;
    CodMaquina = static_cast<int>(primeiro.field("COD_MAQUINA").asInteger());
    NomeMaquina = primeiro.field("NOME_MAQUINA").asString();
  }
}

void ObterTemposProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                 std::string_view codProcesso, TDateTime& TempoSetup, double& HorasRealizadas,
                                 double& HorasEstimadasUni, double& TotalHoras) {
  // These outputs are reset before the lookup, so an empty previous-process code returns
  // TempoSetup -1.0 and zero hours.
  TempoSetup = -1.0;
  HorasRealizadas = 0.0;
  HorasEstimadasUni = 0.0;
  TotalHoras = 0.0;
  const std::string anterior = ObterCodigoProcessoAnterior(conn, codEmpresa, codOs, codOsAux, codProcesso);
  if (anterior.empty()) return;
  {
    // The inner join with TOS_AUX returns the row only when the item exists. Otherwise the three
    // fields are the null value's conversions.
    auto q = consulta(conn,
                      "select TPRO_PRO.TOTAL_HRS, TPRO_PRO.TEMPO_SETUP, TPRO_PRO.HR_ESTIMADAS_UNI from TPRO_PRO inner "
                      "join TOS_AUX on (TPRO_PRO.COD_EMPRESA = TOS_AUX.COD_EMPRESA) and (TPRO_PRO.COD_OS = "
                      "TOS_AUX.COD_OS) and (TPRO_PRO.COD_OS_AUX = TOS_AUX.CODIGO) where (TPRO_PRO.COD_EMPRESA = "
                      ":COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and "
                      "(TPRO_PRO.CODIGO = :COD_PROCESSO)",
                      {{"COD_EMPRESA", codEmpresa},
                       {"COD_OS", codOs},
                       {"COD_OS_AUX", codOsAux},
                       {"COD_PROCESSO", texto(anterior)}});
    TotalHoras = campo(q, "TOTAL_HRS").asFloat();
    TempoSetup = campo(q, "TEMPO_SETUP").asDateTime();
    HorasEstimadasUni = campo(q, "HR_ESTIMADAS_UNI").asFloat();
  }
  // Realized hours of the previous process: closed bookings plus open ones up to now, each total
  // clamped at zero.
  HorasRealizadas = ObterHorasApontadas(conn, codEmpresa, codOs, codOsAux, anterior) +
                    ObterHorasApontamentoAberto(conn, codEmpresa, codOs, codOsAux, anterior);
}

void ObterTipoMaquinaProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                      std::string_view codProcesso, std::string& CodProcessoAnterior,
                                      int& CodTpMaquina, std::string& NomeTpMaquina) {
  CodTpMaquina = 0;
  NomeTpMaquina.clear();
  // CodProcessoAnterior is always written, and is empty when there is no previous process. The
  // type outputs then stay 0 and empty.
  CodProcessoAnterior = ObterCodigoProcessoAnterior(conn, codEmpresa, codOs, codOsAux, codProcesso);
  if (CodProcessoAnterior.empty()) return;
  auto q = consulta(conn,
                    "select tpro_pro.cod_tp_servico as cod_tp_maquina, tpro_pro.tiposervico as tp_maquina from tpro_pro "
                    "where (tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and "
                    "(tpro_pro.cod_os_aux = :COD_OS_AUX) and (tpro_pro.codigo = :COD_PROCESSO)",
                    {{"COD_EMPRESA", codEmpresa},
                     {"COD_OS", codOs},
                     {"COD_OS_AUX", codOsAux},
                     {"COD_PROCESSO", texto(CodProcessoAnterior)}});
  CodTpMaquina = static_cast<int>(campo(q, "cod_tp_maquina").asInteger());
  NomeTpMaquina = campo(q, "tp_maquina").asString();
}

double ObterHorasEsperaProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, TDateTime dataReferencia) {
  TDateTime data = 0.0;
  std::string nome;
  int maquina = 0;
  // No memoria is passed, so every call queries the database again.
  ObterDataLiberacaoProcesso(conn, codEmpresa, codOs, codOsAux, codProcesso, data, nome, maquina);
  // A release below 1000, such as the -1.0 no-end marker or a zero date, means no wait and returns
  // 0.0.
  if (data < 1000) return 0.0;
  // A reference below 1000 is replaced by the current time.
  if (dataReferencia < 1000) dataReferencia = now();
  // Hours from the release to the reference. For example, a release 30 h before the reference
  // gives 30.0, and a release after the reference is clamped to 0.0.
  const double horas = HorasEntre(dataReferencia, data);
  return horas < 0 ? 0.0 : horas;
}

}  // namespace krx::foundation
