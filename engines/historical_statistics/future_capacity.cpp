// Future weekly capacity of service types and machines: the band of expected hours from the last 12 weeks,
// the planned hours of the open steps spread over the days and ISO weeks they fall into, and the balance
// carried from week to week.
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include "base/clock.h"
#include "engines/historical_statistics/historical_calc.h"
#include "engines/historical_statistics/historical_calc_internal.h"
#include "engines/historical_statistics/historical_sql.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/sql_exec.h"

namespace krx::engines::historical_statistics {

namespace {

// 84 days is the 12 ISO weeks of history. The band is the mean plus or minus two deviations.
constexpr int kDiasHistoricoBanda = 84;
constexpr double kDesviosBanda = 2;

struct PassoPrevisto {
  double totalHrs = 0;
  TDateTime inicio = 0;
  TDateTime termino = 0;
};

// "((ANO = a) and (SEMANA = s)) or ..." of the 12 weeks before `agora`.
std::string SemanasBanda(TDateTime agora) {
  // k runs 0 to 11 from agora - 84, so the last sample date is agora - 7 and the current week is
  // left out. The clauses form the OR filter given to amostrasBanda.
  std::string semanas;
  for (int k = 0; k * 7 < kDiasHistoricoBanda; ++k) {
    const foundation::TSemanaIso s = foundation::IdentidadeSemana(agora - kDiasHistoricoBanda + k * 7);
    if (!semanas.empty()) semanas += " or ";
    semanas += "((ANO = " + std::to_string(s.Ano) + ") and (SEMANA = " + std::to_string(s.Semana) + "))";
  }
  return semanas;
}

}  // namespace

void TCalculoEstatisticaHistorica::CalcularKpisFuturosTiposServico() {
  Log("\tIniciando cálculos de KPI's de tipos de serviço...");
  std::vector<int> tipos;
  // All codes are read first and only then processed item by item. One item's exception is logged
  // and the next item goes on; Terminado ends the pass without the success line.
  for (auto q = foundation::SelectSql(conn_, sql::kTiposServico); !q.eof(); q.next()) {
    tipos.push_back(static_cast<int>(q.field("CODIGO").asInteger()));
  }
  for (int tipo : tipos) {
    if (Terminado()) return;
    try {
      CalcularKpisFuturos(kKpiTipoServico, tipo);
    } catch (const std::exception& e) {
      Log("\t\tErro ao calcular KPI's futuros para o tipo de serviço \"" + std::to_string(tipo) + "\"!");
      Log(std::string("\t\t") + e.what());
    }
  }
  Log("\tCálculos de KPI's de tipos de serviço terminados com sucesso!");
}

void TCalculoEstatisticaHistorica::CalcularKpisFuturosMaquinas() {
  Log("\tIniciando cálculos de KPI's de máquinas...");
  std::vector<int> maquinas;
  for (auto q = foundation::SelectSql(conn_, sql::kMaquinas); !q.eof(); q.next()) {
    maquinas.push_back(static_cast<int>(q.field("CODIGO").asInteger()));
  }
  for (int maquina : maquinas) {
    if (Terminado()) return;
    try {
      CalcularKpisFuturos(kKpiMaquina, maquina);
    } catch (const std::exception& e) {
      Log("\t\tErro ao calcular KPI's futuros para a Máquina \"" + std::to_string(maquina) + "\"!");
      Log(std::string("\t\t") + e.what());
    }
  }
  Log("\tCálculos de KPI's de máquinas terminados com sucesso!");
}

void TCalculoEstatisticaHistorica::CalcularKpisFuturos(const Kpi& kpi, int codigo) {
  const TDateTime agora = now();

  // Band of the expected weekly hours.
  std::vector<Amostra> historico;
  {
    db::Query& q = Consulta(sql::amostrasBanda(kpi.tabela, kpi.colunaItem, SemanasBanda(agora)));
    q.bind("CODIGO_ITEM", codigo);
    for (q.open(); !q.eof(); q.next()) historico.push_back({q.field("TOTAL").asFloat(), 0});
    q.close();
  }
  double minimo = 0;
  double maximo = 0;
  // With fewer than two weeks of history the band stays 0 to 0 and media is 0.
  if (historico.size() >= 2) {
    const EstatisticaAmostras e = Estatistica(historico);
    minimo = std::max(e.TempoTakt - kDesviosBanda * e.DesvioPadrao, 0.0);
    maximo = std::max(e.TempoTakt + kDesviosBanda * e.DesvioPadrao, 0.0);
  }
  // media is the midpoint of the clamped band, not the historical mean. Example: mean 10 and
  // deviation 8 give minimo 0 (not -6), maximo 26 and media 13.
  const double media = minimo + (maximo - minimo) / 2;

  // Horizon: the current week to one week past the last delivery.
  TDateTime ultimaEntrega = 0;
  {
    db::Query& q = Consulta(sql::ultimaEntrega(Empresas()));
    q.open();
    if (!q.eof()) ultimaEntrega = q.field("ultima_entrega").asDateTime();
    q.close();
  }
  const TDateTime primeiraSemana = foundation::startOfIsoWeek(agora);
  // The horizon ends at the week after the last delivery's week. Without a delivery row,
  // ultimaEntrega stays 0, which leaves ultimaSemana before primeiraSemana, so the loop makes no
  // rows.
  const TDateTime ultimaSemana = foundation::startOfIsoWeek(ultimaEntrega + 7);

  std::vector<std::pair<TDateTime, std::string>> semanas;  // Monday and the week's row
  for (TDateTime semana = primeiraSemana; semana <= ultimaSemana; semana += 7) {
    if (Terminado()) return;
    // The week's row code is kept for the band update and for the balance pass below.
    const std::string linha = GarantirKpiSemanal(kpi, codigo, semana);
    semanas.emplace_back(semana, linha);
    {
      db::Query& banda = Consulta(sql::atualizarBanda(kpi.tabela));
      banda.bind("HRS_PREV_MINIMO", minimo);
      banda.bind("HRS_PREV_MAXIMO", maximo);
      banda.bind("HRS_PREV_MEDIA", media);
      banda.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
      banda.bind("CODIGO", linha);
      banda.execute();
    }

    // The steps planned to end in this week (every overdue step counts in the current one).
    std::vector<PassoPrevisto> passos;
    {
      db::Query& q = Consulta(kpi.tipoServico ? sql::passosPrevistosTipoServico(Empresas())
                                              : sql::passosPrevistosMaquina(Empresas()));
      if (kpi.tipoServico) {
        q.bind("COD_TP_SERVICO", codigo);
      } else {
        q.bind("COD_MAQUINA", codigo);
        q.bind("COD_TP_MAQUINA", tipoDaMaquina(codigo));
      }
      // The first week's lower bound of 0 pulls in every step planned to end before now.
      q.bind("DT_INICIO", db::Value::date(semana == primeiraSemana ? 0.0 : semana));
      q.bind("DT_FIM", db::Value::date(foundation::endOfDay(semana + 6)));
      for (q.open(); !q.eof(); q.next()) {
        passos.push_back({q.field("TOTAL_HRS").asFloat(), q.field("DT_INCIO_PREVISTO").asDateTime(),
                          q.field("DT_TERMINO_PREVISTO").asDateTime()});
      }
      q.close();
    }
    for (const PassoPrevisto& p : passos) {
      const TDateTime termino = std::max(p.termino, agora);
      const TDateTime inicio = std::max(p.inicio, agora);
      // Both ends are clamped to now, so time already gone is not spread. Days are truncated, with
      // at least 1. Example: 30 hours ending 3.5 days from now give 3 days of 10 hours.
      const int dias = std::max(1, static_cast<int>(std::trunc(termino - inicio)));
      const double porDia = p.totalHrs / dias;
      // Hours per ISO week, in the order of the days.
      std::vector<std::pair<TDateTime, double>> porSemana;
      // The spread days start at the calendar day of inicio. Days of one ISO week are summed into
      // one entry. Example: 3 days of 10 hours from a Saturday give 20 to that week and 10 to the
      // next.
      for (int k = 0; k < dias; ++k) {
        const TDateTime dia = dateOf(inicio) + k;
        if (porSemana.empty() || foundation::IdentidadeSemana(porSemana.back().first) !=
                                     foundation::IdentidadeSemana(dia)) {
          porSemana.emplace_back(dia, 0.0);
        }
        porSemana.back().second += porDia;
      }
      // Spread hours can reach weeks past the horizon; AdicionarHorasPrevistas creates those rows
      // when they are missing.
      for (const auto& [dia, horas] : porSemana) AdicionarHorasPrevistas(kpi, codigo, dia, horas);
    }
  }

  // Balance carried forward.
  double saldo = 0;
  for (const auto& [semana, linha] : semanas) {
    if (Terminado()) return;
    db::Query& ler = Consulta(sql::horasPrevistasSemana(kpi.tabela));
    ler.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
    ler.bind("CODIGO", linha);
    ler.open();
    const double total = ler.eof() ? 0.0 : ler.field("HRS_PREV_TOTAL").asFloat();
    ler.close();
    // A zero balance restarts from the week's total. Otherwise the surplus over media carries on
    // and a negative result floors at 0. Example: media 13 and totals 20, 5, 0 give balances 20,
    // 12 and then 0 (from -1).
    saldo = saldo != 0 ? total + (saldo - media) : total;
    if (saldo < 0) saldo = 0;
    db::Query& gravar = Consulta(sql::gravarSaldo(kpi.tabela));
    gravar.bind("HRS_PREV_SALDO", saldo);
    gravar.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
    gravar.bind("CODIGO", linha);
    gravar.execute();
  }
}

void TCalculoEstatisticaHistorica::AdicionarHorasPrevistas(const Kpi& kpi, int codigo, TDateTime dia, double horas) {
  const foundation::TSemanaIso semana = foundation::IdentidadeSemana(dia);
  db::Query& q = Consulta(sql::adicionarHorasPrevistas(kpi.tabela, kpi.colunaItem));
  auto somar = [&] {
    q.bind("HORAS", horas);
    q.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
    q.bind("ANO", semana.Ano);
    q.bind("SEMANA", semana.Semana);
    q.bind("CODIGO_ITEM", codigo);
    return q.execute();
  };
  // The update adds to an existing row; 0 rows affected means the item has no row for that week
  // yet, so it is created and the sum is run again.
  if (somar() > 0) return;
  GarantirKpiSemanal(kpi, codigo, dia);
  somar();
}

int TCalculoEstatisticaHistorica::tipoDaMaquina(int codMaquina) {
  // Machine types are cached per instance. An unknown machine caches type 0 and is not queried
  // again.
  auto it = tiposMaquinas_.find(codMaquina);
  if (it != tiposMaquinas_.end()) return it->second;
  db::Query q(conn_,
              "select TMAQUINA.COD_TP_MAQUINA from TMAQUINA where (TMAQUINA.COD_EMPRESA = 1) and (TMAQUINA.CODIGO = "
              ":COD_MAQUINA)");
  q.bind("COD_MAQUINA", codMaquina);
  q.open();
  const int tipo = q.eof() ? 0 : static_cast<int>(q.field("COD_TP_MAQUINA").asInteger());
  tiposMaquinas_.emplace(codMaquina, tipo);
  return tipo;
}

}  // namespace krx::engines::historical_statistics
