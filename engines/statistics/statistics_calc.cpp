// The periodic statistics: walks, the TKPI row of a period, the statistic functions and their groups.
#include "engines/statistics/statistics_calc.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "db/batch.h"
#include "db/transaction.h"
#include "engines/statistics/statistics_sql.h"
#include "foundation/dates.h"
#include "foundation/guid.h"
#include "foundation/lookups.h"
#include "foundation/time_helpers.h"

namespace krx::engines::statistics {

namespace {

// A failure that must end the period's unit instead of being logged and passed over: a lock conflict, or
// any error after which SQL Server already undid the period's transaction.
bool interrompeUnidade(const db::Connection& conn, const std::exception& e) {
  // The callers rethrow these failures instead of logging them, so they reach
  // CalcularPeriodoDaVolta, where lock conflicts are retried. Any other error is logged and its
  // statistic keeps its default.
  return db::isLockConflict(e) || conn.transactionEndedByServer();
}

// Day 1 of the date's month; it aligns monthly periods, the monthly walk and the stored monthly
// progress.
TDateTime primeiroDiaMes(TDateTime data) {
  const DateParts d = decodeDate(data);
  return encodeDate(d.year, d.month, 1);
}

TDateTime ultimoDiaMes(TDateTime data) {
  const DateParts d = decodeDate(data);
  // The last day of the date's month, taken from daysInMonth.
  return encodeDate(d.year, d.month, daysInMonth(d.year, d.month));
}

/// How a date is written into a log line: the date alone at midnight, with the time otherwise.
std::string textoDataHora(TDateTime data) {
  // timeOf is zero only at exactly midnight. Daily periods come from dateOf, so their error lines
  // show the date alone.
  return foundation::formatDateTime(timeOf(data) == 0 ? "dd/mm/yyyy" : "dd/mm/yyyy hh:nn:ss", data);
}

// Non-positive dates, such as the 0 that Parada keeps when no stop was found, are written as NULL
// instead of as a date.
db::Value dataOuNulo(TDateTime data) { return data <= 0 ? db::Value() : db::Value::date(data); }

/// The four OEE columns in the order of the group's lines, with the TKPI column stem of each.
struct ColunaOee {
  // The column ranked by extremoOee.
  const char* coluna;
  // Column stem, which EstatisticasOee prefixes with MELHOR_ or PIOR_ and extends with _COD_MAQ
  // and _NOME_MAQ.
  const char* kpi;
  // Word shown in the progress log line.
  const char* linha;
};
// This order sets only the order of the queries and log lines; the values are collected in a map
// keyed by column name.
constexpr ColunaOee kColunasOee[] = {
    {"PERFORMANCE", "PERFOR", "performance"},
    {"DISPONIBILIDADE", "DISPON", "disponibilidade"},
    {"QUALIDADE", "QUALID", "qualidade"},
    {"OEE", "OEE", "OEE"},
};

// Used only in Calcular_Oee's error line; a value outside the enumeration gives empty text.
const char* nomePeriodo(ETipoPeriodo tipo) {
  switch (tipo) {
    case tpAnual: return "Anual";
    case tpMensal: return "Mensal";
    case tpSemanal: return "Semanal";
    case tpDiario: return "Diário";
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Periods.

TPeriodoEstatistica TPeriodoEstatistica::DoDia(TDateTime data) {
  // dateOf drops the time, so Inicio is midnight and Fim is the end of that day. Semana is the ISO
  // week while Ano is the calendar year: Friday 1 Jan 2021 gets week 53 with year 2021.
  const TDateTime dia = dateOf(data);
  const DateParts d = decodeDate(dia);
  return {tpDiario, d.year, d.month, foundation::isoWeekOfYear(dia), d.day, dia, foundation::endOfDay(dia)};
}

TPeriodoEstatistica TPeriodoEstatistica::DaSemana(TDateTime data) {
  // Ano and Semana come from the Monday's ISO week identity and Mes from the Monday's month, with
  // Dia 0. Monday 28 Dec 2020 gives week 53 of 2020, month 12, ending Sunday 3 Jan 2021.
  const TDateTime segunda = foundation::startOfIsoWeek(data);
  const foundation::TSemanaIso semana = foundation::IdentidadeSemana(segunda);
  return {tpSemanal, semana.Ano, decodeDate(segunda).month, semana.Semana, 0, segunda,
          foundation::endOfDay(segunda + 6)};
}

TPeriodoEstatistica TPeriodoEstatistica::DoMes(TDateTime data) {
  // Semana and Dia stay 0, and Fim is the end of the month's last day.
  const TDateTime primeiro = primeiroDiaMes(data);
  const DateParts d = decodeDate(primeiro);
  return {tpMensal, d.year, d.month, 0, 0, primeiro, foundation::endOfDay(ultimoDiaMes(primeiro))};
}

// ---------------------------------------------------------------------------------------------------------

TCalculoEstatisticas::TCalculoEstatisticas(db::Connection& conn, LogFn log, std::function<bool()> terminado)
    : conn_(conn), log_(std::move(log)), terminado_(std::move(terminado)) {}

TCalculoEstatisticas::~TCalculoEstatisticas() = default;

// Each logged line is followed by an empty one; LogRaw writes a single line.
void TCalculoEstatisticas::Log(const std::string& linha) {
  LogRaw(linha);
  LogRaw({});
}

void TCalculoEstatisticas::LogRaw(const std::string& linha) {
  // Without a log callback the lines are dropped.
  if (log_) log_(linha);
}

// One Query is kept per distinct statement text for this object's lifetime, and the same object is
// returned to every caller with that text. Callers close it before binding again; the unique_ptr
// keeps the reference stable as the map grows.
db::Query& TCalculoEstatisticas::Consulta(const std::string& sql) {
  auto it = consultas_.find(sql);
  if (it == consultas_.end()) it = consultas_.emplace(sql, std::make_unique<db::Query>(conn_, sql)).first;
  return *it->second;
}

const std::string& TCalculoEstatisticas::Empresas() {
  // Built on first use and kept; an empty result is fetched again on the next call.
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  return empresas_;
}

// ---------------------------------------------------------------------------------------------------------
// The three walks. A period is computed when it is not earlier than the period holding the stored progress
// date, or when it is the current one; its progress is stored whatever happens to it.

void TCalculoEstatisticas::CalcularEstatisticasDiarias(int codEmpresa, TDateTime dtBase) {
  // Runs once per daily walk, before any day. A failure is only logged, and the walk goes on.
  Log("Excluindo itens inválidos da tabela de estatísticas...");
  try {
    conn_.execute(sql::kExcluirItensInvalidos);
    Log("\tItens inválidos da tabela de estatísticas excluídos com sucesso!");
  } catch (const std::exception& e) {
    Log("\tErro ao excluir itens inválidos da tabela de estatísticas!");
    Log(std::string("\t") + e.what());
  }

  Log("Verificando existência de indicadores...");
  Log("\tCalculando estatísticas diárias para a empresa...");
  // The walk covers whole days from dtBase's day through today; each step adds 1, one day in
  // TDateTime units.
  const TDateTime fim = foundation::endOfDay(now());
  for (TDateTime dia = dateOf(dtBase); dia <= fim; dia += 1) {
    // Checked before each period, so a stop ends the walk between periods and the closing success
    // line is not written.
    if (Terminado()) return;
    const TPeriodoEstatistica periodo = TPeriodoEstatistica::DoDia(dia);
    // Progress lines appear only on days 7, 14, 21 and 28 of each month, which keeps the log
    // short.
    const bool linhaProgresso = periodo.Dia % 7 == 0;
    const std::string texto = foundation::formatDateTime("dd/mm/yyyy", dia);
    if (linhaProgresso) Log("\t\tCalculando estatísticas diárias da empresa para o dia \"" + texto + "\"");

    // Reread on every step because CalcularPeriodoDaVolta stores a new value after each period.
    const TDateTime ultimo = dateOf(foundation::ObterDataConfiguracao(conn_, kChaveUltimoDiario));
    const bool hoje = foundation::MesmoDia(periodo.Dia, periodo.Mes, periodo.Ano);
    // Only days strictly before the stored day are skipped. With the 10th stored, days 1 to 9 are
    // passed over and the 10th is computed again.
    if (dia < ultimo && !hoje) {
      if (linhaProgresso) {
        Log("\t\t\tDia \"" + texto + "\" já calculado anteriormente, seguindo para o próximo dia...");
      }
      continue;
    }
    CalcularPeriodoDaVolta(codEmpresa, periodo, kChaveUltimoDiario,
                           "\t\t\tErro ao calcular estatísticas diárias (" + textoDataHora(dia) + ") da empresa!");
  }
  Log("\tCalculo de estatísticas diárias para a empresa terminado com sucesso!");
}

void TCalculoEstatisticas::CalcularEstatisticasSemanais(int codEmpresa, TDateTime dtBase) {
  Log("\tCalculando estatísticas semanais para a empresa...");
  const TPeriodoEstatistica atual = TPeriodoEstatistica::DaSemana(now());
  // Starts at the Monday of dtBase's week and steps 7 days up to the end of the current week.
  for (TDateTime segunda = foundation::startOfIsoWeek(dtBase); segunda <= atual.Fim; segunda += 7) {
    if (Terminado()) return;
    const TPeriodoEstatistica periodo = TPeriodoEstatistica::DaSemana(segunda);
    const std::string semana = std::to_string(periodo.Semana) + "/" + std::to_string(periodo.Ano);
    Log("\t\tCalculando estatísticas da empresa para a semana \"" + semana + "\"");

    // The stored date is moved back to its Monday, so week starts are compared with week starts.
    const TDateTime ultimo =
        foundation::startOfIsoWeek(foundation::ObterDataConfiguracao(conn_, kChaveUltimoSemanal));
    // The current week is recognised by ISO year and week number, not by dates.
    const bool corrente = periodo.Ano == atual.Ano && periodo.Semana == atual.Semana;
    if (segunda < ultimo && !corrente) {
      Log("\t\t\tSemana \"" + semana + "\" já calculada anteriormente, seguindo para a próxima semana...");
      continue;
    }
    CalcularPeriodoDaVolta(codEmpresa, periodo, kChaveUltimoSemanal,
                           "\t\t\tErro ao calcular estatísticas semanais da empresa (\"" + semana + "\")");
  }
  Log("\tCalculo de estatísticas semanais para a empresa terminado com sucesso!");
}

void TCalculoEstatisticas::CalcularEstatisticasMensais(int codEmpresa, TDateTime dtBase) {
  Log("\tCalculando estatísticas mensais para a empresa...");
  const TPeriodoEstatistica atual = TPeriodoEstatistica::DoMes(now());
  // One month per step, from the first day of dtBase's month up to the end of the current month.
  for (TDateTime primeiro = primeiroDiaMes(dtBase); primeiro <= atual.Fim; primeiro = incMonth(primeiro, 1)) {
    if (Terminado()) return;
    const TPeriodoEstatistica periodo = TPeriodoEstatistica::DoMes(primeiro);
    const std::string mes = std::to_string(periodo.Mes) + "/" + std::to_string(periodo.Ano);
    Log("\t\tCalculando estatísticas para o mês da empresa \"" + mes + "\"");

    // The stored date is aligned to its month's first day before the comparison.
    const TDateTime ultimo = primeiroDiaMes(foundation::ObterDataConfiguracao(conn_, kChaveUltimoMensal));
    const bool corrente = foundation::MesmoMes(periodo.Mes, periodo.Ano);
    if (primeiro < ultimo && !corrente) {
      Log("\t\t\tMês \"" + mes + "\" já calculado anteriormente, seguindo para o próximo mês...");
      continue;
    }
    CalcularPeriodoDaVolta(codEmpresa, periodo, kChaveUltimoMensal,
                           "\t\t\tErro ao calcular estatística mensal da empresa (\"" + mes + "\")");
  }
  Log("\tCalculo de estatísticas mensais para a empresa terminado com sucesso!");
}

void TCalculoEstatisticas::CalcularPeriodoDaVolta(int codEmpresa, const TPeriodoEstatistica& periodo,
                                                  std::string_view chave, const std::string& linhaErro) {
  // The period's row and its four updates are written in one transaction (one commit per period instead of
  // six); the progress key is stored after it, outside the process-wide date-write lock's way.
  // A period that lost a lock conflict was undone whole by the server: it runs again, and when it keeps
  // losing, the walk stops without its progress so that the next run computes it.
  try {
    db::runRetryingConflicts(
        [&] {
          db::Transaction transacao(conn_);
          const std::string codigo = ObterCodigoKpi(codEmpresa, periodo);
          // Failures that do not interrupt the unit are logged and the transaction still commits,
          // keeping the statistics that were written.
          try {
            CalcularEstatisticasPeriodo(codEmpresa, codigo, periodo);
          } catch (const std::exception& e) {
            if (interrompeUnidade(conn_, e)) throw;
            Log(linhaErro);
            Log(std::string("\t\t\t") + e.what());
          }
          transacao.commit();
        },
        [&](const db::DbError& e, int tentativa, int tentativas, std::chrono::milliseconds pausa) {
          Log("\t\t\tConflito de bloqueio no período; nova tentativa " + std::to_string(tentativa) + " de " +
              std::to_string(tentativas) + " em " + std::to_string(pausa.count()) + " ms: " + e.what());
        });
  } catch (const db::DbError& e) {
    // A lock conflict that outlived its retries leaves the progress unstored. Other errors store
    // it before propagating.
    if (db::isLockConflict(e.kind())) throw;
    // Inicio is stored, not the next period's start. Because the walks skip only periods strictly
    // earlier than the stored date, the next walk computes this same period again.
    foundation::GravarDataConfiguracao(conn_, chave, periodo.Inicio);
    throw;
  } catch (...) {
    foundation::GravarDataConfiguracao(conn_, chave, periodo.Inicio);
    throw;
  }
  // Reached only after a committed attempt.
  foundation::GravarDataConfiguracao(conn_, chave, periodo.Inicio);
}

// ---------------------------------------------------------------------------------------------------------
// The row of a period.

std::string TCalculoEstatisticas::ObterCodigoKpi(int codEmpresa, const TPeriodoEstatistica& periodo) {
  // The statement text depends only on the period type, so one cached query serves every period of
  // a walk.
  db::Query& q = Consulta(sql::codigoKpi(periodo.Tipo));
  q.bind("COD_EMPRESA", codEmpresa).bind("TIPO_INDICADOR", static_cast<int>(periodo.Tipo)).bind("ANO", periodo.Ano);
  if (periodo.Tipo == tpMensal || periodo.Tipo == tpDiario) q.bind("MES", periodo.Mes);
  if (periodo.Tipo == tpSemanal || periodo.Tipo == tpDiario) q.bind("SEMANA", periodo.Semana);
  if (periodo.Tipo == tpDiario) q.bind("DIA", periodo.Dia);
  q.open();
  // The first row's CODIGO is used; with no row, a new identifier is generated and a row inserted.
  std::string codigo = q.eof() ? std::string() : q.field("CODIGO").asString();
  q.close();
  if (!codigo.empty()) return codigo;

  codigo = foundation::NovoIdentificador();
  // Fields that the period does not use are inserted as they are, so a monthly row gets SEMANA 0
  // and DIA 0.
  conn_.execute(sql::kInserirKpi, {{"COD_EMPRESA", codEmpresa},
                                   {"CODIGO", codigo},
                                   {"TIPO_INDICADOR", static_cast<int>(periodo.Tipo)},
                                   {"ANO", periodo.Ano},
                                   {"MES", periodo.Mes},
                                   {"SEMANA", periodo.Semana},
                                   {"DIA", periodo.Dia}});
  return codigo;
}

void TCalculoEstatisticas::CalcularEstatisticasPeriodo(int codEmpresa, const std::string& codigo,
                                                       const TPeriodoEstatistica& periodo) {
  Empresas();  // a company list that cannot be built fails the period, not each statistic
  EstatisticasServicos(codEmpresa, codigo, periodo);
  EstatisticasOrdens(codEmpresa, codigo, periodo);
  EstatisticasProcessos(codEmpresa, codigo, periodo);
  // The four groups run in this order, each writing its own update on the same row.
  EstatisticasOee(codEmpresa, codigo, periodo);
}

// ---------------------------------------------------------------------------------------------------------
// Statistic functions and groups.

template <typename T>
T TCalculoEstatisticas::Estatistica(std::string_view nome, T padrao, const std::function<T()>& calculo) {
  // A failed statistic returns its default, so that column gets 0 or an empty value and the group
  // goes on. Interrupting failures are rethrown.
  try {
    return calculo();
  } catch (const std::exception& e) {
    if (interrompeUnidade(conn_, e)) throw;
    Log("\t\tErro no cálculo: \"" + std::string(nome) + "\"");
    // Written without the trailing empty line, so the error text stays under its heading.
    LogRaw(std::string("\t\t") + e.what());
    return padrao;
  }
}

db::Query& TCalculoEstatisticas::AbrirPeriodo(const std::string& sql, const TPeriodoEstatistica& periodo) {
  db::Query& q = Consulta(sql);
  // The cached query may still be open from the previous period or statistic, so it is closed
  // before binding.
  q.close();
  q.bind("DT_INI", db::Value::date(periodo.Inicio)).bind("DT_FIM", db::Value::date(periodo.Fim));
  q.open();
  return q;
}

void TCalculoEstatisticas::Atualizar(std::string_view sql, int codEmpresa, const std::string& codigo,
                                     const std::map<std::string, db::Value>& valores, const std::string& textoErro) {
  Log("\t\t\t\t\tAtualizando dados...");
  try {
    db::Query& q = Consulta(std::string(sql));
    // Binding by name makes the map's order irrelevant. COD_EMPRESA and CODIGO, bound last, select
    // the period's row.
    for (const auto& [nome, valor] : valores) q.bind(nome, valor);
    q.bind("COD_EMPRESA", codEmpresa).bind("CODIGO", codigo);
    q.execute();
  } catch (const std::exception& e) {
    // A failed update is logged, and the period goes on with the next group.
    if (interrompeUnidade(conn_, e)) throw;
    Log(textoErro);
    Log(std::string("\t\t\t\t\t") + e.what());
  }
}

void TCalculoEstatisticas::EstatisticasServicos(int codEmpresa, const std::string& codigo,
                                                const TPeriodoEstatistica& periodo) {
  const std::string& empresas = Empresas();
  const auto contagem = [&](std::string_view nome, const std::string& texto, const char* coluna) {
    return Estatistica<std::int64_t>(nome, 0, [&] { return AbrirPeriodo(texto, periodo).field(coluna).asInteger(); });
  };

  Log("\t\t\tCalculando estatísticas de serviços...");
  Log("\t\t\t\tQuantidade de serviços concluídos...");
  const std::int64_t concluidos = contagem("Calcular_Serv_QTDE_SERVICOS_CONCLU", sql::servicosConcluidos(empresas),
                                           "QTDE_SERVICOS_CONCLU");
  Log("\t\t\t\tQuantidade de serviços concluídos dentro da data de entrega...");
  const std::int64_t noPrazo =
      contagem("Calcular_Serv_QTDE_SERVICOS_CONCLU_DT_ENTREGA", sql::servicosConcluidosDtEntrega(empresas),
               "QTDE_SERVICOS_CONCLU_DT_ENTREGA");
  Log("\t\t\t\tPercentual de conclusão de entrega...");
  // Share of finished services that met their delivery date: 8 of 10 gives 80. Zero finished
  // services gives 0 instead of a division by zero.
  const double percentual =
      concluidos > 0 ? static_cast<double>(noPrazo) / static_cast<double>(concluidos) * 100.0 : 0.0;
  Log("\t\t\t\tQuantidade de serviços iniciados...");
  const std::int64_t iniciados =
      contagem("Calcular_Serv_QTDE_SERVICOS_INICIA", sql::servicosIniciados(empresas), "QTDE_SERVICOS_INICIA");
  Log("\t\t\t\tMaior espera...");
  const double maiorEspera = Estatistica<double>("Calcular_Serv_MAIOR_ESPERA_SERV", 0, [&] {
    db::Query& q = Consulta(sql::maiorEsperaServico(empresas));
    // Unlike the counts, this statement gets no period dates; it is only reopened.
    q.close();
    q.open();
    return q.eof() ? 0.0 : q.field("MAIOR_ESPERA_SERV").asFloat();
  });
  Log("\t\t\t\tServiço de maior espera...");
  std::int64_t servico = 0;
  // The service is looked up only for a positive wait, using the wait value found; otherwise its
  // code stays 0.
  if (maiorEspera > 0) {
    servico = Estatistica<std::int64_t>("Calcular_Serv_MAIOR_ESPERA_SERV_CODIGO", 0, [&] {
      db::Query& q = Consulta(sql::servicoMaiorEspera(empresas));
      q.close();
      q.bind("MAIOR_ESPERA_SERV", maiorEspera).open();
      return q.eof() ? std::int64_t{0} : q.field("CODIGO").asInteger();
    });
  }

  Atualizar(sql::kAtualizarServicos, codEmpresa, codigo,
            {{"QTDE_SERVICOS_CONCLU", concluidos},
             {"PERC_SERV_CONC_DT_ENTREGA", percentual},
             {"QTDE_SERVICOS_INICIA", iniciados},
             {"MAIOR_ESPERA_SERV", maiorEspera},
             {"MAIOR_ESPERA_SERV_CODIGO", servico}},
            "\t\t\t\t\tErro ao calcular estatísticas de serviços!");
}

void TCalculoEstatisticas::EstatisticasOrdens(int codEmpresa, const std::string& codigo,
                                              const TPeriodoEstatistica& periodo) {
  const std::string& empresas = Empresas();

  Log("\t\t\tCalculando estatísticas de ordens de serviços...");
  Log("\t\t\t\tQuantidade de ordens de serviço concluídas...");
  const std::int64_t concluidas = Estatistica<std::int64_t>("Calcular_OrdemServico_QTDE_ORDEM_SERVICO_CONCLU", 0, [&] {
    return AbrirPeriodo(sql::ordensConcluidas(empresas), periodo).field("QTDE_ORDEM_SERVICO_CONCLU").asInteger();
  });
  Log("\t\t\t\tQuantidade de ordens de serviço iniciadas...");
  const std::int64_t iniciadas = Estatistica<std::int64_t>("Calcular_OrdemServico_QTDE_ORDEM_SERVICO_INICIA", 0, [&] {
    return AbrirPeriodo(sql::ordensIniciadas(empresas), periodo).field("QTDE_ORDEM_SERVICO_INICIA").asInteger();
  });
  Log("\t\t\t\tMaior tempo de espera...");
  // Same pattern as the services: no period dates, and the order's codes are searched only when
  // the wait is positive.
  const double maiorEspera = Estatistica<double>("Calcular_OrdemServico_MAIOR_ESPERA_OS", 0, [&] {
    db::Query& q = Consulta(sql::maiorEsperaOrdem(empresas));
    q.close();
    q.open();
    return q.eof() ? 0.0 : q.field("MAIOR_ESPERA_OS").asFloat();
  });
  Log("\t\t\t\tOrdem de serviço de maior espera...");
  struct Ordem {
    std::int64_t servico = 0;
    std::int64_t ordem = 0;
  } ordem;
  if (maiorEspera > 0) {
    ordem = Estatistica<Ordem>("Calcular_OrdemServico_MAIOR_ESPERA_OS_COD", {}, [&] {
      db::Query& q = Consulta(sql::ordemMaiorEspera(empresas));
      q.close();
      q.bind("MAIOR_ESPERA_OS", maiorEspera).open();
      // No matching row leaves both codes 0.
      if (q.eof()) return Ordem{};
      return Ordem{q.field("COD_OS").asInteger(), q.field("CODIGO").asInteger()};
    });
  }

  Atualizar(sql::kAtualizarOrdens, codEmpresa, codigo,
            {{"QTDE_ORDEM_SERVICO_CONCLU", concluidas},
             {"QTDE_ORDEM_SERVICO_INICIA", iniciadas},
             {"MAIOR_ESPERA_OS", maiorEspera},
             {"MAIOR_ESPERA_OS_COD_SERV", ordem.servico},
             {"MAIOR_ESPERA_OS_COD_OS", ordem.ordem}},
            "\t\t\t\t\tErro ao calcular estatísticas de ordens de serviço!");
}

void TCalculoEstatisticas::EstatisticasProcessos(int codEmpresa, const std::string& codigo,
                                                 const TPeriodoEstatistica& periodo) {
  const std::string& empresas = Empresas();
  const auto contagem = [&](std::string_view nome, const std::string& texto, const char* coluna) {
    return Estatistica<std::int64_t>(nome, 0, [&] { return AbrirPeriodo(texto, periodo).field(coluna).asInteger(); });
  };
  const auto soma = [&](std::string_view nome, const std::string& texto, const char* coluna) {
    return Estatistica<double>(nome, 0, [&] { return AbrirPeriodo(texto, periodo).field(coluna).asFloat(); });
  };
  // A step found by one of the "top 1" queries: its value and codes.
  struct Processo {
    double valor = 0;
    std::int64_t servico = 0;
    std::int64_t ordem = 0;
    std::string processo;
  };
  // Reads the value column and the step's codes from the first row; with no row, the values are 0
  // and the code is empty.
  const auto processo = [&](std::string_view nome, const std::string& texto, const char* coluna) {
    return Estatistica<Processo>(nome, {}, [&] {
      db::Query& q = AbrirPeriodo(texto, periodo);
      if (q.eof()) return Processo{};
      return Processo{q.field(coluna).asFloat(), q.field("COD_OS").asInteger(), q.field("COD_OS_AUX").asInteger(),
                      q.field("CODIGO").asString()};
    });
  };

  Log("\t\t\tCalculando estatísticas de processos produtivos...");
  Log("\t\t\t\tQuantidade de processos produtivos concluídos...");
  const std::int64_t concluidos =
      contagem("Calcular_ProcProdutivo_QTDE_OP_CONCLU", sql::processosConcluidos(empresas), "QTDE_OP_CONCLU");
  Log("\t\t\t\tQuantidade de processos produtivos iniciados...");
  const std::int64_t iniciados =
      contagem("Calcular_ProcProdutivo_QTDE_OP_INICIA", sql::processosIniciados(empresas), "QTDE_OP_INICIA");
  Log("\t\t\t\tPior relação de tempo x produção...");
  const Processo pior =
      processo("Calcular_ProcProdutivo_PIOR_REL_TMP_PRD", sql::piorRelacaoTempo(empresas), "PIOR_REL_TMP_PRD");
  Log("\t\t\t\tMelhor relação de tempo x produção...");
  const Processo melhor =
      processo("Calcular_ProcProdutivo_MELH_REL_TMP_PRD", sql::melhorRelacaoTempo(empresas), "MELH_REL_TMP_PRD");
  Log("\t\t\t\tTotal de horas em setup...");
  const double setup = soma("Calcular_ProcProdutivo_TOTAL_HRS_SETUP", sql::horasSetup(empresas), "TOTAL_HRS_SETUP");
  Log("\t\t\t\tTotal de horas em produção...");
  const double producao =
      soma("Calcular_ProcProdutivo_TOTAL_HRS_PRODUCAO", sql::horasProducao(empresas), "TOTAL_HRS_PRODUCAO");
  Log("\t\t\t\tTotal de horas em espera...");
  const double espera = soma("Calcular_ProcProdutivo_TOTAL_HRS_TEMPO_ESPERA", sql::horasTempoEspera(empresas),
                             "TOTAL_HRS_TEMPO_ESPERA");
  Log("\t\t\t\tTotal de horas em motivo de parada...");
  const double parada = soma("Calcular_ProcProdutivo_TOTAL_HRS_MOTIVO_PARADA", sql::horasMotivoParada(empresas),
                             "TOTAL_HRS_MOTIVO_PARADA");
  Log("\t\t\t\tProcesso produtivo de maior tempo de espera...");
  const Processo maiorEspera =
      processo("Calcular_ProcProdutivo_MAIOR_ESPERA_OP", sql::processoMaiorEspera(empresas), "MAIOR_ESPERA_OP");
  Log("\t\t\t\tProcesso produtivo de maior tempo em motivo de parada...");
  struct Parada {
    double horas = 0;
    TDateTime inicio = 0;
    std::string processo;
    std::int64_t motivo = 0;
    std::int64_t maquina = 0;
    std::int64_t funcionario = 0;
    std::string nomeMotivo;
    std::string nomeMaquina;
    std::string nomeFuncionario;
  };
  const Parada maiorParada = Estatistica<Parada>("Calcular_ProcProdutivo_MAIOR_TMPO_MP", {}, [&] {
    db::Query& q = AbrirPeriodo(sql::maiorTempoMotivoParada(empresas), periodo);
    if (q.eof()) return Parada{};
    // DATA and INICIO are merged into one date-time. With no row, inicio stays 0, which dataOuNulo
    // turns into NULL.
    return Parada{q.field("TOTAL_HS_PARADA").asFloat(),
                  foundation::dateFromTwoColumns(q.field("DATA").asDateTime(), q.field("INICIO").asDateTime()),
                  q.field("CODIGO").asString(),
                  q.field("COD_TP_MAQUINA").asInteger(),
                  q.field("COD_MAQUINA").asInteger(),
                  q.field("COD_FUNCIONARIO").asInteger(),
                  q.field("TP_MAQUINA").asString(),
                  q.field("MAQUINA").asString(),
                  q.field("FUNCIONARIO").asString()};
  });

  Atualizar(sql::kAtualizarProcessos, codEmpresa, codigo,
            {{"QTDE_OP_CONCLU", concluidos},
             {"QTDE_OP_INICIA", iniciados},
             {"PIOR_REL_TMP_PRD", pior.valor},
             {"PIOR_REL_TMP_PRD_COD_SERV", pior.servico},
             {"PIOR_REL_TMP_PRD_COD_OS", pior.ordem},
             {"PIOR_REL_TMP_PRD_COD_OP", pior.processo},
             {"MELH_REL_TMP_PRD", melhor.valor},
             {"MELH_REL_TMP_PRD_COD_SERV", melhor.servico},
             {"MELH_REL_TMP_PRD_COD_OS", melhor.ordem},
             {"MELH_REL_TMP_PRD_COD_OP", melhor.processo},
             {"TOTAL_HRS_SETUP", setup},
             {"TOTAL_HRS_PRODUCAO", producao},
             {"TOTAL_HRS_TEMPO_ESPERA", espera},
             {"TOTAL_HRS_MOTIVO_PARADA", parada},
             {"MAIOR_ESPERA_OP", maiorEspera.valor},
             {"MAIOR_ESPERA_OP_COD_SERV", maiorEspera.servico},
             {"MAIOR_ESPERA_OP_COD_OS", maiorEspera.ordem},
             {"MAIOR_ESPERA_OP_COD_OP", maiorEspera.processo},
             {"MAIOR_TMPO_MP", maiorParada.horas},
             {"MAIOR_TMPO_MP_DT_INICIO", dataOuNulo(maiorParada.inicio)},
             {"MAIOR_TMPO_MP_COD_OP", maiorParada.processo},
             {"MAIOR_TMPO_MP_COD_MP", maiorParada.motivo},
             {"MAIOR_TMPO_MP_COD_MAQ", maiorParada.maquina},
             {"MAIOR_TMPO_MP_COD_FUNCIO", maiorParada.funcionario},
             {"MAIOR_TMPO_MP_NOME_MP", maiorParada.nomeMotivo},
             {"MAIOR_TMPO_MP_NOME_MAQ", maiorParada.nomeMaquina},
             {"MAIOR_TMPO_MP_NOME_FUNCIO", maiorParada.nomeFuncionario}},
            "\t\t\t\t\tErro ao calcular estatísticas de processo produtivo!");
}

TExtremoOee TCalculoEstatisticas::Calcular_Oee(std::string_view coluna, bool melhor,
                                               const TPeriodoEstatistica& periodo) {
  try {
    // Unlike the other statistics, this builds a new query on every call, because the period's
    // values are written into the text; nothing is bound or cached.
    db::Query q(conn_, sql::extremoOee(Empresas(), coluna, melhor, periodo.Tipo, periodo.Ano, periodo.Mes,
                                       periodo.Semana, periodo.Dia));
    q.open();
    // When no machine is ranked, the result is zero, 0 and an empty name.
    if (q.eof()) return {};
    return {q.field("RESULTADO").asFloat(), q.field("COD_MAQUINA").asInteger(), q.field("NOME_MAQUINA").asString()};
  } catch (const std::exception& e) {
    if (interrompeUnidade(conn_, e)) throw;
    Log("\t\tErro no cálculo: \"Calcular_Oee\" (" + std::string(nomePeriodo(periodo.Tipo)) + ", " +
        (melhor ? "Melhor" : "Pior") + ")");
    Log(std::string("\t\t") + e.what());
    return {};
  }
}

void TCalculoEstatisticas::EstatisticasOee(int codEmpresa, const std::string& codigo,
                                           const TPeriodoEstatistica& periodo) {
  Log("\t\t\tCalculando estatísticas de OEE...");
  std::map<std::string, db::Value> valores;
  // This makes 2 × 4 = 8 queries, each filling three columns: MELHOR_PERFOR, MELHOR_PERFOR_COD_MAQ
  // and MELHOR_PERFOR_NOME_MAQ, and so on, 24 values written in one update.
  for (const bool melhor : {true, false}) {
    const std::string prefixo = melhor ? "MELHOR_" : "PIOR_";
    for (const ColunaOee& c : kColunasOee) {
      Log(std::string("\t\t\t\t") + (melhor ? "Melhor " : "Pior ") + c.linha + "...");
      const TExtremoOee extremo = Calcular_Oee(c.coluna, melhor, periodo);
      const std::string coluna = prefixo + c.kpi;
      valores[coluna] = extremo.Resultado;
      valores[coluna + "_COD_MAQ"] = extremo.CodMaquina;
      valores[coluna + "_NOME_MAQ"] = extremo.NomeMaquina;
    }
  }
  Atualizar(sql::kAtualizarOee, codEmpresa, codigo, valores, "\t\t\t\t\tErro ao calcular estatísticas de OEE!");
}

}  // namespace krx::engines::statistics
