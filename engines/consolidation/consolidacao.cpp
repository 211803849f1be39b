// Gap filling and daily summaries of the activity bookings.
#include "engines/consolidation/consolidacao.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"

namespace krx::engines::consolidation {

namespace {

// Code allocation, summary insert and stamping of one group run under this lock in the whole process.
std::mutex g_travaConsolidacao;

using Parametros = std::map<std::string, db::Value>;

// Yesterday's date with no time part, used as the last day that may be consolidated.
TDateTime ontem() { return dateOf(now()) - 1; }

// "(DATEPART(day, TSEN_APONT.INICIO) = d) and (DATEPART(month, ...) = m) and (DATEPART(year, ...) = y)"
std::string condicaoDia(TDateTime dia) {
  // Day, month and year are spliced into the SQL as literal numbers, not bound as parameters.
  const DateParts d = decodeDate(dia);
  return " (DATEPART(day, TSEN_APONT.INICIO) = " + std::to_string(d.day) + ") and" +
         " (DATEPART(month, TSEN_APONT.INICIO) = " + std::to_string(d.month) + ") and" +
         " (DATEPART(year, TSEN_APONT.INICIO) = " + std::to_string(d.year) + ")";
}

// True when the column's time of day is exactly 00:00:00.
std::string meiaNoite(const char* coluna) {
  return std::string("(DATEPART(hour, TSEN_APONT.") + coluna + ") = 0) and (DATEPART(minute, TSEN_APONT." + coluna +
         ") = 0) and (DATEPART(second, TSEN_APONT." + coluna + ") = 0)";
}

// The catch-all entry uses codigo -1 and seq 99. Named executables get seq 1 to 9 in order of
// their summed hours.
struct Executavel {
  int codigo = 0;
  int seq = 0;
  std::string nome;
  std::string apelido;
};

struct Mascara {
  int codMascAplic = 0;
  int codigo = 0;           // first level: its code; second level: COD_MASC_DETALHE
  std::string mascara;
  std::string apelido;
};

}  // namespace

// Only a reference to the connection is kept, so it must outlive this object.
TConsolidacao::TConsolidacao(db::Connection& conn, Log log, Terminado terminado)
    : conn_(conn), log_(std::move(log)), terminado_(std::move(terminado)) {}

// Removes bookings whose INICIO or FIM falls in year 1899.
void TConsolidacao::ApagarDatasZeradas() {
  foundation::ExecutaSql(conn_,
                         "delete from\t TSEN_APONT where\t(DATEPART(year, TSEN_APONT.INICIO) = 1899) or "
                         "(DATEPART(year, TSEN_APONT.FIM) = 1899)");
}

void TConsolidacao::ConsolidarPendentes() {
  // The start is the day after the recorded date, but not before the first booking's day, unless
  // that day is after yesterday. With the date at the 10th and the first booking on the 5th, the
  // start is max(11th, 5th), the 11th. With no bookings, primeiro equals limite.
  const TDateTime limite = ontem();
  TDateTime dia = dateOf(foundation::ObterDtUltimoCalculo(conn_, kNomeDataConsolidacao)) + 1;
  {
    db::Query q = foundation::SelectSql(conn_, "select min(tsen_apont.inicio) as primeiro from tsen_apont");
    const TDateTime primeiro = q.field("primeiro").isNull() ? limite : dateOf(q.field("primeiro").asDateTime());
    dia = std::max(dia, std::min(primeiro, limite));
  }
  if (dia > limite) {
    ConsolidarDia(limite);  // logs that yesterday is already done
    return;
  }
  // Stops at a stop request or at the first day ConsolidarDia refuses, so no later day is done
  // while an earlier one is undone.
  for (; dia <= limite; dia += 1) {
    if (terminado_()) return;
    if (!ConsolidarDia(dia)) return;
  }
}

// Clears every summary link and summary row, then rebuilds each booked day with refazer set.
// ConsolidarDia still refuses today and later, so those days stay empty.
void TConsolidacao::ResetarTudo() {
  log("\tResetando todos os dados consolidados...");
  foundation::ExecutaSql(conn_, "update TSEN_APONT set TSEN_APONT.COD_APONT_CONSO = null");
  foundation::ExecutaSql(conn_, "delete from TSEN_APONT_CONSO");
  log("\t\tDados consolidados resetados com sucesso!");
  log("\tSelecionando datas para consolidação de todos os dados...");
  std::vector<TDateTime> dias;
  {
    // DATEADD(dd, 0, DATEDIFF(dd, 0, x)) cuts x to its midnight, so distinct yields one row per
    // booked day, in order.
    db::Query q = foundation::SelectSql(
        conn_, "select distinct DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) as consolidate_date from tsen_apont "
               "order by DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio))");
    for (; !q.eof(); q.next()) dias.push_back(dateOf(q.field("consolidate_date").asDateTime()));
  }
  log("\t\tDatas selecionadas com sucesso!");
  log("\tIniciando consolidação completa dos dados de apontamento...");
  for (const TDateTime dia : dias) {
    if (terminado_()) return;
    ConsolidarDia(dia, true);
  }
  log("\t\tConsolidação de todos os dados terminada com sucesso!");
}

// Returns true only after every active sensor was processed and the date recorded. It returns
// false for a day out of range, a day already done when refazer is false, or a stop request.
bool TConsolidacao::ConsolidarDia(TDateTime dia, bool refazer) {
  dia = dateOf(dia);
  // Serials below 1000 and days after yesterday are refused.
  if (dia < 1000 || dia > ontem()) return false;
  if (!refazer && dia <= dateOf(foundation::ObterDtUltimoCalculo(conn_, kNomeDataConsolidacao))) {
    log("\t\tDia \"" + foundation::formatDateTime("dd/mm/yyyy", dia) + "\" já calculado anteriormente!");
    return false;
  }
  struct Sensor {
    int codigo;
    std::string idkrx;
  };
  std::vector<Sensor> sensores;
  {
    db::Query q = foundation::SelectSql(
        conn_, "select tsensor.codigo, tsensor.idkrx from   tsensor where  (coalesce(tsensor.ativo, 0) = 1)");
    for (; !q.eof(); q.next()) {
      sensores.push_back({static_cast<int>(q.field("codigo").asInteger()), q.field("idkrx").asString()});
    }
  }
  for (const Sensor& s : sensores) {
    // Asked to stop: the day stays undone and is taken again by the next run.
    if (terminado_()) return false;
    log("\tConsolidando dados do dia " + foundation::formatDateTime("dd/mm/yy", dia) + " para o sensor \"" + s.idkrx +
        "\"...");
    // On SQLite each statement alone would be a commit of its own: a sensor's day is written in one
    // transaction, and a sensor's day that fails leaves nothing half done.
    std::optional<db::Transaction> transacao;
    if (conn_.dialect() == db::Dialect::SQLite) transacao.emplace(conn_);
    try {
      PreencherGaps(s.codigo, dia);
    } catch (const std::exception& e) {
      log("\t\tErro ao preencher gaps!");
      // The failure propagates, so this day's date is never recorded and the day is retried later.
      throw std::runtime_error(e.what());
    }
    // Every active sensor gets gap filling. Only sensors whose idkrx starts with 'H' also get
    // daily summaries.
    if (!s.idkrx.empty() && s.idkrx.front() == 'H') ConsolidarSensor(s.codigo, dia);
    if (transacao) transacao->commit();
    log("\t\tConsolidação terminada com sucesso!");
  }
  // Recorded only after the loop, so a stop part way through leaves the day to be redone from its
  // first sensor.
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, dia);
  return true;
}

void TConsolidacao::PreencherGaps(int codSensor, TDateTime dia) {
  const Parametros sensor{{"COD_SENSOR", codSensor}};
  const std::string delecao =
      "delete from\tTSEN_APONT where   (TSEN_APONT.COD_SENSOR = :COD_SENSOR) and" + condicaoDia(dia) + " and";
  // These deletes clear earlier filler rows (TURNO -1), whole-day midnight-to-midnight rows, and
  // type 2 rows touching midnight, so a repeated run does not stack fillers.
  conn_.execute(delecao + " (TURNO = -1)", sensor);
  conn_.execute(delecao + " " + meiaNoite("INICIO") + " and " + meiaNoite("FIM"), sensor);
  conn_.execute(delecao + " (TSEN_APONT.TIPO = 2) and " + meiaNoite("INICIO"), sensor);
  conn_.execute(delecao + " (TSEN_APONT.TIPO = 2) and " + meiaNoite("FIM"), sensor);
  // FIM - INICIO is a difference in days, and times 24 gives hours: 0.25 days becomes 6.
  conn_.execute("update\tTSEN_APONT set\t\t  QTDE_HORAS = cast((TSEN_APONT.FIM - TSEN_APONT.INICIO) as float) * 24 "
                "where  (TSEN_APONT.COD_SENSOR = :COD_SENSOR) and" +
                    condicaoDia(dia),
                sensor);
  // Open bookings and bookings of zero hours are dropped before the sweep, so every row read below
  // has an end.
  conn_.execute(delecao + " ((TSEN_APONT.FIM is null) or (coalesce(TSEN_APONT.QTDE_HORAS, 0) = 0))", sensor);

  struct Intervalo {
    TDateTime inicio, fim;
  };
  std::vector<Intervalo> linhas;
  {
    db::Query q(conn_, "select TSEN_APONT.INICIO, TSEN_APONT.FIM from TSEN_APONT where (TSEN_APONT.COD_SENSOR = "
                       ":COD_SENSOR) and" +
                           condicaoDia(dia) + " order by TSEN_APONT.INICIO");
    q.bind("COD_SENSOR", codSensor);
    // The sweep below depends on this INICIO order.
    for (q.open(); !q.eof(); q.next()) linhas.push_back({q.field("INICIO").asDateTime(), q.field("FIM").asDateTime()});
  }

  db::Query insercao(conn_,
                     "insert into tsen_apont (cod_sensor, inicio, fim, qtde_horas, tipo, turno, aplicacao, titulo) "
                     "values (:cod_sensor, :inicio, :fim, :qtde_horas, :tipo, :turno, :aplicacao, :titulo)");
  // Every filler is a type 2, turno -1 row, the marks the deletes above look for on the next run.
  const auto preencher = [&](TDateTime inicio, TDateTime fim) {
    try {
      insercao.bind("cod_sensor", codSensor)
          .bind("inicio", db::Value::date(inicio))
          .bind("fim", db::Value::date(fim))
          .bind("qtde_horas", (fim - inicio) * 24)
          .bind("tipo", 2)
          .bind("turno", -1)
          .bind("aplicacao", "")
          .bind("titulo", "");
      insercao.execute();
    } catch (const db::DbError&) {
      // A filler that cannot be written leaves its gap open; the day goes on.
    }
  };

  const TDateTime d0 = dia;
  const TDateTime d1 = foundation::endOfDay(dia);
  const auto ms = [](TDateTime t) { return toMilliseconds(t); };
  if (linhas.empty()) {
    preencher(d0, d1);
    return;
  }
  // A gap before the first booking is filled only if it lasts at least one second.
  if (ms(linhas.front().inicio) - ms(d0) >= 1000) preencher(d0, linhas.front().inicio);
  // h is the latest end seen so far: a booking inside an earlier one never moves it back.
  TDateTime h = linhas.front().fim;
  // i advances only when a row starts at or before h. After a gap is filled, h becomes that row's
  // start, so the next pass absorbs it. Bookings 08-10, 09-11 and 13-14 give fillers 00-08, 11-13
  // and 14 to end of day.
  for (std::size_t i = 0; i < linhas.size();) {
    if (ms(linhas[i].inicio) <= ms(h)) {
      if (ms(linhas[i].fim) > ms(h)) h = linhas[i].fim;
      ++i;
    } else {
      preencher(h, linhas[i].inicio);
      h = linhas[i].inicio;
    }
  }
  // Closes the day from the latest end to endOfDay.
  if (ms(d1) > ms(h)) preencher(h, d1);
}

// Unlinks the day's bookings and deletes the day's summaries, so the groups below rebuild the day
// from scratch.
void TConsolidacao::ConsolidarSensor(int codSensor, TDateTime dia) {
  conn_.execute("update tsen_apont set    tsen_apont.cod_apont_conso = null where  (tsen_apont.cod_sensor = "
                ":COD_SENSOR) and (DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) = DATEADD(dd, 0, DATEDIFF(dd, "
                "0, :inicio)))",
                {{"COD_SENSOR", codSensor}, {"inicio", db::Value::date(dia)}});
  conn_.execute("delete from  tsen_apont_conso where (tsen_apont_conso.cod_sensor = :COD_SENSOR) and (DATEADD(dd, 0, "
                "DATEDIFF(dd, 0, tsen_apont_conso.data)) = DATEADD(dd, 0, DATEDIFF(dd, 0, :data)))",
                {{"COD_SENSOR", codSensor}, {"data", db::Value::date(dia)}});

  // The day's nine longest executables, then "*" for every other one.
  std::vector<Executavel> executaveis;
  {
    std::vector<std::string> nomes;
    // Only non-empty application names count, ranked by summed hours. Everything outside the top
    // nine falls to the catch-all.
    db::Query q(conn_,
                "select\t\ttop 9 tsen_apont.aplicacao, sum(tsen_apont.qtde_horas) as duracao from\t\ttsen_apont "
                "where  (tsen_apont.cod_sensor = :COD_SENSOR) and (DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) "
                "= DATEADD(dd, 0, DATEDIFF(dd, 0, :inicio))) and (coalesce(tsen_apont.aplicacao, '') <> '') group "
                "by\ttsen_apont.aplicacao order by\tduracao desc");
    q.bind("COD_SENSOR", codSensor).bind("inicio", db::Value::date(dia));
    for (q.open(); !q.eof(); q.next()) nomes.push_back(q.field("aplicacao").asString());
    int seq = 0;
    for (const std::string& nome : nomes) {
      Executavel e{0, ++seq, nome, nome};
      db::Query a(conn_, "select * from   tmasc_aplica where  (tmasc_aplica.nome_executavel = :NOME_EXECUTAVEL)");
      a.bind("NOME_EXECUTAVEL", nome).open();
      if (!a.eof()) {
        e.codigo = static_cast<int>(a.field("CODIGO").asInteger());
        e.apelido = a.field("APELIDO").asString();
      } else {
        // An unknown executable is registered under company 1 with the next code and its own name
        // as its alias.
        e.codigo = foundation::ProximoCodigo(conn_, "tmasc_aplica", "codigo");
        conn_.execute("insert into tmasc_aplica( cod_empresa, codigo, nome_executavel, apelido) values( :cod_empresa, "
                      ":codigo, :nome_executavel, :apelido)",
                      {{"cod_empresa", 1}, {"codigo", e.codigo}, {"nome_executavel", nome}, {"apelido", nome}});
      }
      executaveis.push_back(std::move(e));
    }
    // Added last, so it sees only type 1 bookings that no named executable claimed. Its codigo -1
    // selects masks whose COD_MASC_APLIC is -1.
    executaveis.push_back({-1, 99, "*", "*"});
  }

  // Loads the masks of company '1' in seq order; that order decides which mask claims a booking
  // first.
  const auto carregarMascaras = [&](const char* tabela, const char* colunaCodigo) {
    std::vector<Mascara> lista;
    db::Query q = foundation::SelectSql(conn_, std::string("select ") + tabela + ".* from   " + tabela +
                                                   " where  (" + tabela + ".cod_empresa = '1') order by " + tabela +
                                                   ".seq");
    for (; !q.eof(); q.next()) {
      lista.push_back({static_cast<int>(q.field("COD_MASC_APLIC").asInteger()),
                       static_cast<int>(q.field(colunaCodigo).asInteger()), q.field("MASCARA").asString(),
                       q.field("APELIDO").asString()});
    }
    return lista;
  };
  const std::vector<Mascara> nivel1 = carregarMascaras("tmasc_detalhe", "CODIGO");
  const std::vector<Mascara> nivel2 = carregarMascaras("tmasc_detalhe_2", "COD_MASC_DETALHE");

  const DateParts d = decodeDate(dia);
  // Sums the hours of matching bookings and keeps the first INICIO and the FIM of the last row in
  // INICIO order. With no rows, nothing is written.
  const auto grupo = [&](const std::string& condicao, const Parametros& parametros, int tipo,
                         const std::string& executavel, const std::string& detalhe1, const std::string& detalhe2) {
    TDateTime primeira = 0.0, ultima = 0.0;
    double horas = 0.0;
    bool algum = false;
    {
      db::Query q(conn_, "select * from tsen_apont where " + condicao + " order by inicio");
      for (const auto& [nome, valor] : parametros) q.bind(nome, valor);
      for (q.open(); !q.eof(); q.next()) {
        if (!algum) primeira = q.field("INICIO").asDateTime();
        algum = true;
        horas += q.field("QTDE_HORAS").asFloat();
        ultima = q.field("FIM").asDateTime();
      }
    }
    if (!algum) return;
    // Holding the lock across code allocation, insert and stamp keeps two consolidations in this
    // process from taking the same next CODIGO.
    std::lock_guard lock(g_travaConsolidacao);
    const int codigo = foundation::ProximoCodigo(conn_, "TSEN_APONT_CONSO", "CODIGO");
    conn_.execute(
        "insert into tsen_apont_conso ( CODIGO, DATA, COD_SENSOR, OPERACAO, APLICACAO, DURACAO, DURACAO_STR, "
        "DETALHE1, DETALHE2, DIA, MES, ANO, DT_PRIMEIRA_OPER, DT_ULTIMA_OPER ) values ( :CODIGO, :DATA, :COD_SENSOR, "
        ":OPERACAO, :APLICACAO, :DURACAO, :DURACAO_STR, :DETALHE1, :DETALHE2, :DIA, :MES, :ANO, :DT_PRIMEIRA_OPER, "
        ":DT_ULTIMA_OPER )",
        {{"CODIGO", codigo},
         {"DATA", db::Value::date(dia)},
         {"COD_SENSOR", codSensor},
         {"OPERACAO", tipo},
         {"APLICACAO", executavel == "*" ? std::string("Diversos") : executavel},
         {"DURACAO", horas},
         {"DURACAO_STR", foundation::TextoDuracao(horas / 24.0)},
         {"DETALHE1", detalhe1},
         {"DETALHE2", detalhe2},
         {"DIA", d.day},
         {"MES", d.month},
         {"ANO", d.year},
         {"DT_PRIMEIRA_OPER", db::Value::date(primeira)},
         {"DT_ULTIMA_OPER", db::Value::date(ultima)}});
    Parametros carimbo = parametros;
    carimbo["COD_APONT_CONSO"] = codigo;
    // The stamp uses the same condition as the sum. Because every condition requires
    // cod_apont_conso to be 0, stamped bookings drop out of all later groups.
    conn_.execute("update tsen_apont set tsen_apont.cod_apont_conso = :COD_APONT_CONSO where " + condicao, carimbo);
  };

  // Types 0 and 2 each give one summary for the whole day. Type 1 is split by executable and
  // masks.
  for (int tipo = 0; tipo <= 2; ++tipo) {
    const std::string base = "(cod_sensor = :COD_SENSOR) and (coalesce(tipo, 0) = :TIPO) and "
                             "(coalesce(cod_apont_conso, 0) = 0) and (fim is not null) and "
                             "(datepart(year, TSEN_APONT.INICIO) = " +
                             std::to_string(d.year) + ") and (datepart(month, TSEN_APONT.INICIO) = " +
                             std::to_string(d.month) + ") and (datepart(day, TSEN_APONT.INICIO) = " +
                             std::to_string(d.day) + ")";
    const Parametros parametrosBase{{"COD_SENSOR", codSensor}, {"TIPO", tipo}};
    // base and parametrosBase are passed unchanged, so the summary carries no application or
    // detail.
    if (tipo != 1) {
      grupo(base, parametrosBase, tipo, "", "", "");
      continue;
    }
    for (const Executavel& a : executaveis) {
      std::string ba = base;
      Parametros pa = parametrosBase;
      // The catch-all adds no application filter and takes every type 1 booking still unstamped.
      if (!foundation::TextoIgual(a.nome, "*")) {
        ba += " and (aplicacao = :APLICACAO)";
        pa["APLICACAO"] = a.nome;
      }
      // Groups run from most specific to least: second-level masks, then their first-level mask,
      // then the whole executable. Each booking is counted only in the first group that matches
      // it.
      for (const Mascara& p1 : nivel1) {
        if (p1.codMascAplic != a.codigo) continue;
        const std::string w1 = ba + " and (titulo like :MASCARA1)";
        Parametros p1a = pa;
        p1a["MASCARA1"] = p1.mascara;
        for (const Mascara& p2 : nivel2) {
          // A second-level mask applies only when it belongs to the same executable and its
          // COD_MASC_DETALHE equals the first-level mask's code.
          if (p2.codMascAplic != a.codigo || p2.codigo != p1.codigo) continue;
          Parametros p2a = p1a;
          p2a["MASCARA2"] = p2.mascara;
          grupo(w1 + " and (titulo like :MASCARA2)", p2a, tipo, a.apelido, p1.apelido, p2.apelido);
        }
        grupo(w1, p1a, tipo, a.apelido, p1.apelido, "");
      }
      // Whatever no mask claimed is summed under the executable alone.
      grupo(ba, pa, tipo, a.apelido, "", "");
    }
  }
}

}  // namespace krx::engines::consolidation
