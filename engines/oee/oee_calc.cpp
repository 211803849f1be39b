// The OEE calculations: units, formula, KPI rows and the period walks.
#include "engines/oee/oee_calc.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "base/clock.h"
#include "db/batch.h"
#include "foundation/dates.h"
#include "foundation/guid.h"
#include "foundation/lookups.h"
#include "foundation/processos.h"

namespace krx::engines::oee {

namespace {

// The texts of the walk lines that differ by period beyond the period's adjective.
struct TextosPeriodo {
  // The adjective goes between "OEE" and the target in the walk and error lines, as in "Calculando
  // OEE semanal para máquinas...".
  const char* adjetivo;
  const char* unidadeEmpresa;  // unit line of the company walk, up to the opening quote
  const char* unidade;         // unit line of the type and machine walks
  const char* fimTipo;         // line naming the list's current entry after the type walk
  const char* fimMaquina;      // the same after the machine walk
};

// Returns references to function-local statics, so the pointers in them stay valid for the whole
// program. A period value outside the three cases falls back to the daily texts.
const TextosPeriodo& textos(EPeriodoOee periodo) {
  static const TextosPeriodo diario{"diário", "\t\tCalculando OEE da empresa para o dia \"",
                                    "\t\tCalculando OEE para o dia \"",
                                    "\t\tCalculo de OEE diário para o tipo de serviço \"",
                                    "\t\tCalculo de OEE diário para a máquina \""};
  static const TextosPeriodo semanal{"semanal", "\t\tCalculando OEE da empresa para a semana \"",
                                     "\t\tCalculando OEE para a semana \"",
                                     "\t\tCalculo de OEE semanal para o tipo de serviço \"",
                                     "\t\tCalculo de OEE semanal para a máquina \""};
  static const TextosPeriodo mensal{"mensal", "\t\tCalculando OEE para o mês da empresa \"",
                                    "\t\tCalculando OEE para o mês \"",
                                    "\t\tCálculo de OEE mensal para o tipo de serviço \"",
                                    "\t\tCálculo de OEE mensal para a máquina \""};
  switch (periodo) {
    case EPeriodoOee::Diario: return diario;
    case EPeriodoOee::Semanal: return semanal;
    case EPeriodoOee::Mensal: return mensal;
  }
  return diario;
}

// Formats a unit bound with the shared date-time format for the error lines.
std::string dataHora(TDateTime valor) { return foundation::formatDateTime(foundation::kFmtDataHora, valor); }

}  // namespace

TDateTime DataBasePadrao() { return encodeDate(2021, 1, 11); }

// ---------------------------------------------------------------------------------------------------------
// Units

std::string TUnidadeOee::SemanaAno() const { return foundation::TextoSemanaAno({ano, semana}); }

// Only the daily form is zero-padded. Weekly and monthly use plain integers, so week 7 prints as
// "7/" followed by the year. An unknown period gives an empty string.
std::string TUnidadeOee::Texto() const {
  switch (periodo) {
    case EPeriodoOee::Diario: return foundation::formatDateTime("dd/mm/yyyy", inicio);
    case EPeriodoOee::Semanal: return std::to_string(semana) + "/" + std::to_string(ano);
    case EPeriodoOee::Mensal: return std::to_string(mes) + "/" + std::to_string(ano);
  }
  return {};
}

// Builds the unit from the date part only, so any time of day in `data` maps to the same unit.
// Fields a period does not set keep their defaults: semana and dia stay 0 for a month, and dia
// stays 0 for a week.
TUnidadeOee UnidadeOee(EPeriodoOee periodo, TDateTime data) {
  TUnidadeOee u;
  u.periodo = periodo;
  const DateParts d = decodeDate(data);
  switch (periodo) {
    case EPeriodoOee::Diario:
      u.inicio = encodeDate(d.year, d.month, d.day);
      u.fim = foundation::endOfDay(u.inicio);
      u.ano = d.year;
      u.mes = d.month;
      u.semana = foundation::isoWeekOfYear(u.inicio);
      u.dia = d.day;
      break;
    case EPeriodoOee::Semanal: {
      // The week runs from its Monday at 00:00 to the end of the Sunday six days later.
      u.inicio = foundation::startOfIsoWeek(encodeDate(d.year, d.month, d.day));
      u.fim = foundation::endOfDay(u.inicio + 6);
      // A week that starts in late December and belongs to week 1 of the next year is a row of that year.
      const foundation::TSemanaIso semana = foundation::IdentidadeSemana(u.inicio);
      u.ano = semana.Ano;
      u.semana = semana.Semana;
      // mes is the month of the Monday, which can differ from the month of the Sunday.
      u.mes = decodeDate(u.inicio).month;
      break;
    }
    case EPeriodoOee::Mensal:
      u.inicio = encodeDate(d.year, d.month, 1);
      // daysInMonth gives the last day, so fim is the end of day 28, 29, 30 or 31 as the month
      // requires.
      u.fim = foundation::endOfDay(encodeDate(d.year, d.month, daysInMonth(d.year, d.month)));
      u.ano = d.year;
      u.mes = d.month;
      break;
  }
  return u;
}

TUnidadeOee ProximaUnidade(const TUnidadeOee& unidade) {
  switch (unidade.periodo) {
    // Stepping from inicio keeps every unit aligned. A day adds 1 and a week adds 7 from its
    // Monday. A month adds one month to its first day, so no short-month clamp can shift it.
    case EPeriodoOee::Diario: return UnidadeOee(unidade.periodo, unidade.inicio + 1);
    case EPeriodoOee::Semanal: return UnidadeOee(unidade.periodo, unidade.inicio + 7);
    case EPeriodoOee::Mensal: return UnidadeOee(unidade.periodo, incMonth(unidade.inicio, 1));
  }
  return unidade;
}

std::string_view ChaveUltimoCalculo(ENivelOee nivel, EPeriodoOee periodo) {
  static constexpr std::string_view kChaves[3][3] = {
      {"DT_ULT_CALC_OEE_EMPRESA_MENSAL", "DT_ULT_CALC_OEE_EMPRESA_SEMANAL", "DT_ULT_CALC_OEE_EMPRESA_DIARIO"},
      {"DT_ULT_CALC_OEE_TP_SERVICO_MENSAL", "DT_ULT_CALC_OEE_TP_SERVICO_SEMANAL",
       "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO"},
      {"DT_ULT_CALC_OEE_MAQUINA_MENSAL", "DT_ULT_CALC_OEE_MAQUINA_SEMANAL", "DT_ULT_CALC_OEE_MAQUINA_DIARIO"},
  };
  // Rows follow the level's value and columns follow the period's value minus one. The period's
  // value must therefore lie in 1 to 3, in the column order monthly, weekly, daily.
  return kChaves[static_cast<int>(nivel)][static_cast<int>(periodo) - 1];
}

// ---------------------------------------------------------------------------------------------------------
// Formula

double CalcularDisponibilidade(double horasDisponiveis, double horasTrabalhando) {
  // No available hours gives 0 instead of a division by zero. The result is not capped, so 9
  // working over 8 available hours gives 112.5.
  if (horasDisponiveis <= 0) return 0;
  return horasTrabalhando / horasDisponiveis * 100;
}

// Example: process A with 2 estimated over 4 realised hours adds 0.5, and B with no realised hours
// adds 1. A second row of A is skipped, giving 1.5 / 2 x 100 = 75.
double CalcularPerformance(const std::vector<TProcessoOee>& processos) {
  std::unordered_set<std::string> vistos;
  double soma = 0;
  int quantidade = 0;
  for (const TProcessoOee& p : processos) {
    if (!vistos.insert(p.codProcesso).second) continue;  // only the first row of a process counts
    ++quantidade;
    if (p.hrsRealizadas <= 0) {
      soma += 1;
    } else {
      const double razao = p.hrsEstimadas / p.hrsRealizadas;
      soma += razao <= 1 ? razao : 1;
    }
  }
  // This also covers an empty list, where quantidade is 0, and a list whose ratios are all 0.
  if (soma <= 0) return 0;
  const double performance = soma / quantidade * 100;
  return performance > 100 ? 100 : performance;
}

double CalcularOee(double performance, double qualidade, double disponibilidade) {
  // Each value is read as a fraction of 100 and the product is scaled back: 80, 100 and 50 give
  // 0.8 x 1 x 0.5 x 100 = 40.
  return performance / 100 * qualidade / 100 * disponibilidade / 100 * 100;
}

// ---------------------------------------------------------------------------------------------------------
// TCalculoOee

TCalculoOee::TCalculoOee(db::Connection& conn, LogFn log, std::function<bool()> terminado)
    : conn_(conn), log_(std::move(log)), terminado_(std::move(terminado)) {}

TCalculoOee::~TCalculoOee() = default;

// Every logged line is followed by an empty line. Without a log function nothing is written.
void TCalculoOee::Log(const std::string& linha) {
  if (!log_) return;
  log_(linha);
  log_({});
}

// Prepares each distinct SQL text once per instance and reuses it. The map holds unique_ptrs, so
// returned references stay valid when later inserts rehash it. Every caller with the same text
// shares one query object, so callers rebind all parameters and close it after use.
db::Query& TCalculoOee::Consulta(const std::string& sql) {
  auto it = consultas_.find(sql);
  if (it == consultas_.end()) it = consultas_.emplace(sql, std::make_unique<db::Query>(conn_, sql)).first;
  return *it->second;
}

const std::string& TCalculoOee::Empresas() {
  // The company list is read on first use and then kept. An empty result is read again on the next
  // call.
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  return empresas_;
}

std::vector<TEntradaOee> TCalculoOee::TiposMaquina(int codEmpresa) {
  std::vector<TEntradaOee> lista;
  // The SQL is built from the company code, and the query is dropped on return rather than cached.
  db::Query q(conn_, sql::tiposMaquina(codEmpresa));
  for (q.open(); !q.eof(); q.next()) {
    lista.push_back({static_cast<int>(q.field("COD_EMPRESA").asInteger()),
                     static_cast<int>(q.field("CODIGO").asInteger()), q.field("TIPO").asString()});
  }
  return lista;
}

std::vector<TEntradaOee> TCalculoOee::Maquinas(int codEmpresa) {
  std::vector<TEntradaOee> lista;
  db::Query q(conn_, sql::maquinas(codEmpresa));
  for (q.open(); !q.eof(); q.next()) {
    lista.push_back({static_cast<int>(q.field("cod_empresa").asInteger()),
                     static_cast<int>(q.field("codigo").asInteger()), q.field("nome").asString()});
  }
  return lista;
}

TValoresOee TCalculoOee::CalcularValores(ENivelOee nivel, int codigo, TDateTime ini, TDateTime fim) {
  // Runs the sensor-hours query once for available hours and once for working hours. The level
  // decides which code parameter is bound, and the company level binds only the two dates.
  const auto horas = [&](bool trabalhando) {
    db::Query& q = Consulta(sql::horasSensor(nivel, Empresas(), trabalhando));
    if (nivel == ENivelOee::TipoServico) q.bind("COD_TP_MAQUINA", codigo);
    if (nivel == ENivelOee::Maquina) q.bind("cod_maquina", codigo);
    q.bind("dt_ini", db::Value::date(ini)).bind("dt_fim", db::Value::date(fim));
    q.open();
    // Only the first row's value is read.
    const double valor = q.field(trabalhando ? "HORAS_TRABALHANDO" : "HORAS_DISPONIVEIS").asFloat();
    q.close();
    return valor;
  };
  TValoresOee v;
  const double disponiveis = horas(false);
  const double trabalhando = horas(true);
  v.disponibilidade = CalcularDisponibilidade(disponiveis, trabalhando);
  // Quality is fixed at 100, so the OEE reduces to performance x availability / 100.
  v.qualidade = 100;

  std::vector<TProcessoOee> processos;
  db::Query& q = Consulta(sql::processosFinalizados(nivel, Empresas()));
  if (nivel == ENivelOee::TipoServico) q.bind("COD_TP_SERVICO", codigo);
  if (nivel == ENivelOee::Maquina) q.bind("COD_MAQUINA", codigo);
  q.bind("DT_INI", db::Value::date(ini)).bind("DT_FIM", db::Value::date(fim));
  // Every finished-process row is collected, duplicates included. CalcularPerformance then counts
  // each process code once.
  for (q.open(); !q.eof(); q.next()) {
    processos.push_back({q.field("cod_processo").asString(), q.field("hrs_estimadas").asFloat(),
                         q.field("hrs_realizadas").asFloat()});
  }
  q.close();
  v.performance = CalcularPerformance(processos);
  v.oee = CalcularOee(v.performance, v.qualidade, v.disponibilidade);
  return v;
}

// Finds the KPI row by company, indicator type (the period's value), year and the period's own
// identity columns. A weekly row is matched on ISO week without month, a monthly row on month
// without week, and a daily row on month, week and day. On a miss, inserts a row under a new GUID
// code and returns that code.
std::string TCalculoOee::ObterRegistro(ENivelOee nivel, int codEmpresa, int codigo, const std::string& nome,
                                       const TUnidadeOee& u) {
  const int tipo = static_cast<int>(u.periodo);
  db::Query& busca = Consulta(sql::registro(nivel, u.periodo));
  busca.bind("COD_EMPRESA", codEmpresa).bind("TIPO_INDICADOR", tipo).bind("ANO", u.ano);
  if (u.periodo != EPeriodoOee::Semanal) busca.bind("MES", u.mes);
  if (u.periodo != EPeriodoOee::Mensal) busca.bind("SEMANA", u.semana);
  if (u.periodo == EPeriodoOee::Diario) busca.bind("DIA", u.dia);
  if (nivel == ENivelOee::TipoServico) busca.bind("COD_TP_SERVICO", codigo);
  if (nivel == ENivelOee::Maquina) busca.bind("COD_MAQUINA", codigo);
  busca.open();
  std::optional<std::string> existente;
  if (!busca.eof()) existente = busca.field("CODIGO").asString();
  busca.close();
  if (existente) return *existente;

  std::string novo = foundation::TKRXGuid::New();
  db::Query& insere = Consulta(sql::inserirRegistro(nivel));
  // The insert always binds month, week and day, writing the unit's 0 defaults where the period
  // has no value.
  insere.bind("COD_EMPRESA", codEmpresa)
      .bind("CODIGO", novo)
      .bind("TIPO_INDICADOR", tipo)
      .bind("ANO", u.ano)
      .bind("MES", u.mes)
      .bind("SEMANA", u.semana)
      .bind("DIA", u.dia);
  if (nivel == ENivelOee::TipoServico) {
    // The type name is looked up by code rather than taken from `nome`, which the type-level
    // wrapper passes empty. Only type rows get SEMANA_ANO.
    insere.bind("COD_TP_SERVICO", codigo)
        .bind("TP_SERVICO", foundation::ObterNomeTipoMaquina(conn_, codEmpresa, codigo))
        .bind("SEMANA_ANO", u.SemanaAno());
  }
  if (nivel == ENivelOee::Maquina) insere.bind("COD_MAQUINA", codigo).bind("NOME_MAQUINA", nome);
  insere.execute();
  return novo;
}

std::string TCalculoOee::ObterRegistroKpi(int codEmpresa, const TUnidadeOee& unidade) {
  // The company level uses code 0 and no name.
  return ObterRegistro(ENivelOee::Empresa, codEmpresa, 0, {}, unidade);
}

std::string TCalculoOee::ObterRegistroKpiTpServico(int codEmpresa, int codTpServico, const TUnidadeOee& unidade) {
  return ObterRegistro(ENivelOee::TipoServico, codEmpresa, codTpServico, {}, unidade);
}

std::string TCalculoOee::ObterRegistroOee(int codEmpresa, int codMaquina, const std::string& nomeMaquina,
                                          const TUnidadeOee& unidade) {
  return ObterRegistro(ENivelOee::Maquina, codEmpresa, codMaquina, nomeMaquina, unidade);
}

void TCalculoOee::CalcularUnidade(ENivelOee nivel, int codEmpresa, const TEntradaOee* entrada,
                                  const TUnidadeOee& unidade) {
  // For the company, `entrada` is null and the company comes from the argument. For a type or
  // machine, both come from the entry. The machine case dereferences `entrada`, so it must not be
  // null there.
  const int empresa = entrada != nullptr ? entrada->codEmpresa : codEmpresa;
  const int codigo = entrada != nullptr ? entrada->codigo : 0;
  std::string registro;
  switch (nivel) {
    case ENivelOee::Empresa: registro = ObterRegistroKpi(empresa, unidade); break;
    case ENivelOee::TipoServico: registro = ObterRegistroKpiTpServico(empresa, codigo, unidade); break;
    case ENivelOee::Maquina: registro = ObterRegistroOee(empresa, codigo, entrada->nome, unidade); break;
  }
  const TValoresOee v = CalcularValores(nivel, codigo, unidade.inicio, unidade.fim);
  // Updates the row found or inserted above, by company and CODIGO. The counter rises only when
  // that update returns without throwing.
  db::Query& q = Consulta(std::string(sql::atualizarRegistro(nivel)));
  q.bind("disponibilidade", v.disponibilidade)
      .bind("performance", v.performance)
      .bind("qualidade", v.qualidade)
      .bind("oee", v.oee)
      .bind("cod_empresa", empresa)
      .bind("codigo", registro);
  q.execute();
  ++unidadesCalculadas_;
}

bool TCalculoOee::CalcularEntradas(ENivelOee nivel, int codEmpresa, const std::vector<TEntradaOee>& lista,
                                   const TUnidadeOee& u, std::size_t& cursor, db::TransactionBatch& lote) {
  // Copied into a string because the error handlers capture it by value.
  const std::string adjetivo = textos(u.periodo).adjetivo;
  if (nivel == ENivelOee::Empresa) {
    // The company is a single unit with no list. There is no termination check here, and cursor is
    // left unchanged.
    lote.run([this, nivel, codEmpresa, u] { CalcularUnidade(nivel, codEmpresa, nullptr, u); },
             [this, u, adjetivo](const std::exception& e) {
               if (u.periodo == EPeriodoOee::Diario) {
                 Log("\t\t\tErro ao calcular OEE diário (" + dataHora(u.inicio) + ") da empresa!");
               } else {
                 Log("\t\t\tErro ao calcular OEE " + adjetivo + " da empresa (\"" + u.Texto() + "\")");
               }
               Log(std::string("\t\t\t") + e.what());
             });
    return true;
  }
  const char* oQue = nivel == ENivelOee::TipoServico ? "o tipo de serviço" : "a máquina";
  const char* deQue = nivel == ENivelOee::TipoServico ? "do tipo de serviço" : "da máquina";
  // Termination is checked before each entry. A stop leaves the earlier entries in the batch and
  // returns false, so Caminhar commits them.
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (Terminado()) return false;
    // cursor is set before the entry runs, so after a full pass it indexes the last entry, whose
    // name Caminhar logs at the end.
    cursor = i;
    const TEntradaOee& entrada = lista[i];
    Log("\t\t\tCalculando OEE " + adjetivo + " para " + oQue + " \"" + entrada.nome + "\" (" +
        std::to_string(i + 1) + "/" + std::to_string(lista.size()) + ")...");
    // The entry and unit are captured by value. A failure inside goes to the second handler, which
    // logs it, and the loop moves on to the next entry.
    lote.run([this, nivel, codEmpresa, entrada, u] { CalcularUnidade(nivel, codEmpresa, &entrada, u); },
             [this, u, adjetivo, deQue, nome = entrada.nome](const std::exception& e) {
               if (u.periodo == EPeriodoOee::Diario) {
                 Log("\t\t\t\tErro ao calcular OEE diário (" + dataHora(u.inicio) + ") " + deQue + " \"" + nome +
                     "\".");
               } else {
                 Log("\t\t\t\tErro ao calcular OEE " + adjetivo + " (\"" + dataHora(u.inicio) + "\" até \"" +
                     dataHora(u.fim) + "\") " + deQue + " \"" + nome + "\".");
               }
               Log(std::string("\t\t\t\t") + e.what());
             });
  }
  return true;
}

bool TCalculoOee::Caminhar(ENivelOee nivel, EPeriodoOee periodo, int codEmpresa, TDateTime base,
                           const std::vector<TEntradaOee>& lista) {
  const TextosPeriodo& t = textos(periodo);
  const std::string adjetivo = t.adjetivo;
  const char* alvo = nivel == ENivelOee::Empresa       ? "a empresa"
                     : nivel == ENivelOee::TipoServico ? "tipos de serviço"
                                                       : "máquinas";
  Log("\tCalculando OEE " + adjetivo + " para " + alvo + "...");

  // One settings key per level and period, so each of the nine walks resumes on its own.
  const std::string chave(ChaveUltimoCalculo(nivel, periodo));
  // The walk ends with the unit that contains the current moment.
  const TUnidadeOee atual = UnidadeOee(periodo, now());
  // The first day of the last unit stored; every unit from it on is calculated again. A setting that cannot
  // be read ends the run: walking again from the base date would recalculate every unit while the
  // statistics flag is held, and the next run reads it again.
  TDateTime ultimo = 0;
  try {
    // Passing the stored date through UnidadeOee aligns it to its unit's first day. A stored
    // mid-week date therefore restarts from that week's Monday.
    ultimo = UnidadeOee(periodo, foundation::ObterDataConfiguracao(conn_, chave)).inicio;
  } catch (const std::exception& e) {
    // The error is rethrown with the key added, which ends this walk and the remaining levels of
    // the period run.
    throw std::runtime_error("Não foi possível ler a data do último cálculo \"" + chave + "\": " + e.what());
  }

  // The rows of several units share a transaction, each unit (a level entry of a calendar unit) in its own
  // savepoint. The stored date follows the committed rows: it is written after the commit, outside the
  // transaction, so the settings' date lock is never taken while this connection holds the write lock.
  db::TransactionBatch lote(conn_, limitesLote_, [this](const std::string& linha) { Log(linha); });
  lote.setBeforeCommit(antesDoCommit_);
  std::size_t cursor = 0;  // the list entry the walk stands on
  // Example (daily): with base B and stored date D, the days from B up to the day before D are
  // skipped. D through today are calculated, and today is recomputed even when D lies after it.
  for (TUnidadeOee u = UnidadeOee(periodo, base); u.inicio <= atual.fim; u = ProximaUnidade(u)) {
    if (Terminado()) {
      // Commits the units already run, so their stored dates follow them.
      lote.commit();
      return false;
    }
    const bool corrente = u.inicio == atual.inicio;
    if (u.inicio < ultimo && !corrente) continue;

    Log((nivel == ENivelOee::Empresa ? t.unidadeEmpresa : t.unidade) + u.Texto() + "\"");
    const bool interrompido = !CalcularEntradas(nivel, codEmpresa, lista, u, cursor, lote);
    // Registered after every unit, even one whose entries failed or were cut short by a stop. The
    // next run restarts from that stored unit and recalculates it.
    lote.progress([this, chave, inicio = u.inicio] { foundation::GravarDataConfiguracao(conn_, chave, inicio); });
    if (interrompido) {
      lote.commit();
      return false;
    }
  }
  // Commits the units that remain after the last intermediate commit.
  lote.commit();

  if (nivel != ENivelOee::Empresa) {
    // cursor indexes the last entry reached. With an empty list, no entry is read.
    const std::string nome = lista.empty() ? std::string() : lista[cursor].nome;
    Log((nivel == ENivelOee::TipoServico ? t.fimTipo : t.fimMaquina) + nome + "\" terminado com sucesso!");
  }
  Log("\tCalculo de OEE " + adjetivo + " para " + alvo + " terminado com sucesso!");
  return true;
}

void TCalculoOee::ExecutarCalculos(EPeriodoOee periodo, int pCodEmpresa, TDateTime pDataBaseCalculo) {
  // Only the date part of the base is used.
  const TDateTime base = dateOf(pDataBaseCalculo);
  // Each level runs only after the previous walk finishes. A walk stopped by termination skips the
  // rest, and each list is read just before its own walk.
  if (!Caminhar(ENivelOee::Empresa, periodo, pCodEmpresa, base, {})) return;
  const std::vector<TEntradaOee> tipos = TiposMaquina(pCodEmpresa);
  if (!Caminhar(ENivelOee::TipoServico, periodo, pCodEmpresa, base, tipos)) return;
  const std::vector<TEntradaOee> maquinas = Maquinas(pCodEmpresa);
  Caminhar(ENivelOee::Maquina, periodo, pCodEmpresa, base, maquinas);
}

void TCalculoOee::ExecutarCalculos_Diario(int pCodEmpresa, TDateTime pDataBaseCalculo) {
  ExecutarCalculos(EPeriodoOee::Diario, pCodEmpresa, pDataBaseCalculo);
}

void TCalculoOee::ExecutarCalculos_Semanal(int pCodEmpresa, TDateTime pDataBaseCalculo) {
  ExecutarCalculos(EPeriodoOee::Semanal, pCodEmpresa, pDataBaseCalculo);
}

void TCalculoOee::ExecutarCalculos_Mensal(int pCodEmpresa, TDateTime pDataBaseCalculo) {
  ExecutarCalculos(EPeriodoOee::Mensal, pCodEmpresa, pDataBaseCalculo);
}

}  // namespace krx::engines::oee
