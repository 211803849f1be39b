// Statement texts of the OEE engine.
#include "engines/oee/oee_sql.h"

namespace krx::engines::oee::sql {

namespace {

// Maps a level to its KPI table: company rows in TKPI, machine-type rows in TKPI_TP_SERVICO,
// machine rows in TOEE. registro builds every column prefix from this name, so all three tables
// must share CODIGO, COD_EMPRESA, TIPO_INDICADOR, ANO, MES, SEMANA and DIA.
const char* tabela(ENivelOee nivel) {
  switch (nivel) {
    case ENivelOee::Empresa: return "TKPI";
    case ENivelOee::TipoServico: return "TKPI_TP_SERVICO";
    case ENivelOee::Maquina: return "TOEE";
  }
  // Reached only for a value outside the three enumerators, which then falls back to the company
  // table.
  return "TKPI";
}

}  // namespace

// The company code is written into the text as a number. The inner join keeps only types that have
// a machine with SENSORIZADA = 1, and distinct turns a type with several such machines into one
// row.
std::string tiposMaquina(int codEmpresa) {
  return "select distinct TTP_MAQU.COD_EMPRESA, TTP_MAQU.CODIGO, TTP_MAQU.TIPO from TTP_MAQU inner join TMAQUINA on "
         "(TTP_MAQU.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and (TTP_MAQU.CODIGO = TMAQUINA.COD_TP_MAQUINA) where "
         "(TTP_MAQU.COD_EMPRESA = " +
         std::to_string(codEmpresa) +
         ") and (coalesce(TMAQUINA.SENSORIZADA, 0) = 1) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)";
}

// coalesce makes a null flag count as 0, so a machine with no SENSORIZADA value is left out and
// one with no INATIVO value is kept.
std::string maquinas(int codEmpresa) {
  return "select tmaquina.cod_empresa, tmaquina.codigo, tmaquina.nome from tmaquina where (tmaquina.cod_empresa = " +
         std::to_string(codEmpresa) +
         ") and (coalesce(tmaquina.inativo, 0) = 0) and (coalesce(tmaquina.sensorizada, 0) = 1)";
}

// `empresas` is pasted right after "in", so it must already be a parenthesised list such as "(1,
// 2)". Both variants share the shift and date window and differ in the alias and in the extra tipo
// = 1 filter for working hours.
std::string horasSensor(ENivelOee nivel, const std::string& empresas, bool trabalhando) {
  std::string s = trabalhando ? "select sum(coalesce(tsen_apont.qtde_horas, 0)) as HORAS_TRABALHANDO "
                              : "select sum(coalesce(tsen_apont.qtde_horas, 0)) as HORAS_DISPONIVEIS ";
  s += "from tsen_apont inner join tmaquina on (tsen_apont.cod_sensor = tmaquina.cod_sensor) where "
       "(tmaquina.cod_empresa in " +
       empresas + ")";
  // The company level adds no parameter; each lower level adds exactly one, which the caller must
  // bind for that level only.
  if (nivel == ENivelOee::TipoServico) s += " and (tmaquina.COD_TP_MAQUINA = :COD_TP_MAQUINA)";
  if (nivel == ENivelOee::Maquina) s += " and (tmaquina.codigo = :cod_maquina)";
  // Both bounds are inclusive and test only the booking's start, so a booking that starts at
  // :dt_fim counts with all its hours even when it runs past that bound.
  s += " and (coalesce(tsen_apont.turno, 0) = 1) and (tsen_apont.inicio >= :dt_ini) and (tsen_apont.inicio <= :dt_fim)";
  if (trabalhando) s += " and (coalesce(tsen_apont.tipo, 0) = 1)";
  return s;
}

// hrs_realizadas comes from a correlated subquery over the process's bookings with MOTIVO_PARADA =
// 0 or setup stops; the joined TCTRL_PH rows decide which processes qualify and what the level and
// date filters act on.
std::string processosFinalizados(ENivelOee nivel, const std::string& empresas) {
  std::string s =
      "select tpro_pro.codigo as cod_processo, coalesce(tpro_pro.total_hrs, 0) as hrs_estimadas, (select "
      "sum(t1.TOTAL_HS) from TCTRL_PH t1 inner join TCFG_SER on (TCFG_SER.COD_EMPRESA = 1) where COD_BARR = "
      "tpro_pro.codigo and ((t1.MOTIVO_PARADA = 1 and t1.COD_TP_MAQUINA = TCFG_SER.COD_MOT_PAR_SETUP) or "
      "(t1.MOTIVO_PARADA = 0))) as hrs_realizadas from TPRO_PRO inner join TCFG_SER on (TCFG_SER.COD_EMPRESA = 1) "
      "inner join TCTRL_PH on (TPRO_PRO.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) and (TPRO_PRO.COD_OS = "
      "TCTRL_PH.COD_OS) and (TPRO_PRO.COD_OS_AUX = TCTRL_PH.COD_OS_AUX) and (TPRO_PRO.CODIGO = TCTRL_PH.COD_BARR) "
      "and ((TCTRL_PH.MOTIVO_PARADA <> 1) or ((TCTRL_PH.MOTIVO_PARADA = 1) and (TCTRL_PH.COD_TP_MAQUINA = "
      "TCFG_SER.COD_MOT_PAR_SETUP))) where (TCTRL_PH.COD_EMPRESA in " +
      empresas + ")";
  if (nivel == ENivelOee::TipoServico) s += " and (TCTRL_PH.COD_TP_MAQUINA = :COD_TP_SERVICO)";
  if (nivel == ENivelOee::Maquina) s += " and (TCTRL_PH.COD_MAQUINA = :COD_MAQUINA)";
  // dateadd(dd, datediff(dd, 0, x), 0) cuts DATA_FIM to midnight, so the bounds compare whole
  // days: a booking ending at 15:30 on the last day still matches a :DT_FIM bound at that day's
  // midnight.
  s += " and (coalesce(TPRO_PRO.FINALIZADO, 0) = 1) and (dateadd(dd, datediff(dd, 0, TCTRL_PH.DATA_FIM), 0) >= "
       ":DT_INI) and (dateadd(dd, datediff(dd, 0, TCTRL_PH.DATA_FIM), 0) <= :DT_FIM) group by tpro_pro.codigo, "
       "tpro_pro.total_hrs, HS_REALIZADAS";
  return s;
}

// Conditions by period: Mensal (1) adds MES; Semanal (2) adds SEMANA; Diario (3) adds MES, SEMANA
// and DIA. A weekly row is therefore found by year and week alone.
std::string registro(ENivelOee nivel, EPeriodoOee periodo) {
  const std::string t = tabela(nivel);
  std::string s = "select " + t + ".CODIGO from " + t + " where (" + t + ".COD_EMPRESA = :COD_EMPRESA)";
  if (nivel == ENivelOee::TipoServico) s += " and (" + t + ".COD_TP_SERVICO = :COD_TP_SERVICO)";
  if (nivel == ENivelOee::Maquina) s += " and (" + t + ".COD_MAQUINA = :COD_MAQUINA)";
  s += " and (" + t + ".TIPO_INDICADOR = :TIPO_INDICADOR) and (" + t + ".ANO = :ANO)";
  if (periodo != EPeriodoOee::Semanal) s += " and (" + t + ".MES = :MES)";
  if (periodo != EPeriodoOee::Mensal) s += " and (" + t + ".SEMANA = :SEMANA)";
  if (periodo == EPeriodoOee::Diario) s += " and (" + t + ".DIA = :DIA)";
  return s;
}

// The column list depends on the table. The machine-type row also takes TP_SERVICO and SEMANA_ANO,
// and the machine row COD_MAQUINA and NOME_MAQUINA, so the caller's bindings must match the level.
std::string inserirRegistro(ENivelOee nivel) {
  switch (nivel) {
    case ENivelOee::Empresa:
      return "insert into TKPI (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) values (:COD_EMPRESA, "
             ":CODIGO, :TIPO_INDICADOR, :ANO, :MES, :SEMANA, :DIA)";
    case ENivelOee::TipoServico:
      return "insert into TKPI_TP_SERVICO (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, "
             "COD_TP_SERVICO, TP_SERVICO, SEMANA_ANO) values (:COD_EMPRESA, :CODIGO, :TIPO_INDICADOR, :ANO, :MES, "
             ":SEMANA, :DIA, :COD_TP_SERVICO, :TP_SERVICO, :SEMANA_ANO)";
    case ENivelOee::Maquina:
      return "insert into TOEE (COD_EMPRESA, CODIGO, COD_MAQUINA, NOME_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, "
             "DIA) values (:COD_EMPRESA, :CODIGO, :COD_MAQUINA, :NOME_MAQUINA, :TIPO_INDICADOR, :ANO, :MES, :SEMANA, "
             ":DIA)";
  }
  // Empty text for a level outside the enumeration.
  return {};
}

// The views point at string literals, so they stay valid for the whole program. The parameter
// names here are lowercase, unlike those of the insertion.
std::string_view atualizarRegistro(ENivelOee nivel) {
  switch (nivel) {
    case ENivelOee::Empresa:
      return "update tkpi set tkpi.disponibilidade = :disponibilidade, tkpi.performance = :performance, "
             "tkpi.qualidade = :qualidade, tkpi.oee = :oee where (tkpi.cod_empresa = :cod_empresa) and "
             "(tkpi.codigo = :codigo)";
    case ENivelOee::TipoServico:
      return "update TKPI_TP_SERVICO set TKPI_TP_SERVICO.disponibilidade = :disponibilidade, "
             "TKPI_TP_SERVICO.performance = :performance, TKPI_TP_SERVICO.qualidade = :qualidade, "
             "TKPI_TP_SERVICO.oee = :oee where (TKPI_TP_SERVICO.cod_empresa = :cod_empresa) and "
             "(TKPI_TP_SERVICO.codigo = :codigo)";
    case ENivelOee::Maquina:
      return "update toee set toee.disponibilidade = :disponibilidade, toee.performance = :performance, "
             "toee.qualidade = :qualidade, toee.oee = :oee where (toee.cod_empresa = :cod_empresa) and "
             "(toee.codigo = :codigo)";
  }
  // Empty view for a level outside the enumeration.
  return {};
}

}  // namespace krx::engines::oee::sql
