// Fixture of the task-list tests: a production database per test (the embedded schema plus the seed rows of
// engines/ddo/testdata/seed.sql) in a temporary folder, a fixed clock (Tuesday 2024-03-05 09:30), helpers
// that add orders, items, processes and bookings ready to be queued, and readers of the resulting queues.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/connection.h"
#include "engines/ddo/ddo_calc.h"
#include "foundation/lookups.h"
#include "tests/support/process.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::engines::ddo::testing {

using krx::testing::lerArquivo;

// The fixed "now" of these tests is 2024-03-05 09:30, used by `relogio_` and by the KPI dates that
// `processo` writes. `hora` builds times on that same day, so a process with the default plan of
// 08:00–14:00 has started but not ended at the test clock.
inline TDateTime agoraPadrao() { return encodeDateTime(2024, 3, 5, 9, 30); }
inline TDateTime hora(int h, int m = 0) { return encodeDateTime(2024, 3, 5, h, m); }

// A relative path to the seed rows. Both `criarBancoDdo` and `DdoTest::SetUp` load it, so the
// engine-thread tests and the calculation tests start from the same rows.
inline constexpr const char* kSemente = "engines/ddo/testdata/seed.sql";

/// Creates a production database with the seed rows and registers it under a unique definition name.
inline std::string criarBancoDdo(const std::filesystem::path& file) {
  // Returns the definition name the database was registered under; the engine tests pass it to the
  // thread as its database.
  return krx::testing::registrarBancoProducao(file, "DDO", {kSemente});
}

// Each test gets a fresh database opened through `abrirBancoProducao`. Every insert helper writes
// rows for company 1 only, and `calculo()` runs the calculation on the same `conn_` the helpers
// write to.
class DdoTest : public krx::testing::BancoProducaoTest {
 protected:
  void SetUp() override {
    // The company cache is cleared before the new database opens and again in `TearDown`, so each
    // test starts without it.
    foundation::LimparCacheEmpresasParaTestes();
    abrirBancoProducao("DDO", {kSemente});
  }
  void TearDown() override { foundation::LimparCacheEmpresasParaTestes(); }

  // A zero or negative date becomes SQL null. For example, `Item{.inicioMinimo = 0}` leaves
  // `PCP_DT_INICIO_MINIMO` null, and `Processo{.inicio = 0}` leaves the planned start null.
  static db::Value data(TDateTime d) { return d <= 0 ? db::Value() : db::Value::date(d); }

  /// An approved order (priority null when negative).
  void ordem(int codigo, int prioridade = -1) {
    // Every order is inserted approved (`APROVADO = 1`) with `DDO_CONSID_DT_ENTREGA_MAT = 1`. Its
    // number and title come from the code: `ordem(5)` gives `N_OS` "5" and title "PEDIDO 5".
    sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, APROVADO, PRIORIDADE, DDO_CONSID_DT_ENTREGA_MAT) "
        "values (1, :C, :N, :T, 1, :P, 1)",
        {{"C", codigo}, {"N", std::to_string(codigo)}, {"T", "PEDIDO " + std::to_string(codigo)},
         {"P", prioridade < 0 ? db::Value() : db::Value(prioridade)}});
  }

  // `os` and `codigo` are the order and item numbers. `COD_OS_COMPLETO` is built from them as
  // "os/codigo", so order 3, item 2 gives "3/2".
  struct Item {
    int os = 0;
    int codigo = 1;
    double pecas = 1;
    int pred1 = 0, pred2 = 0, pai = 0;
    std::string codPecas{};
    TDateTime inicioMinimo = encodeDateTime(2024, 3, 4, 8, 0);  // passed: the item may be queued
  };
  /// An item with its KPI row (minimum start date as given).
  void item(const Item& i) {
    // Each item writes two rows, `TOS_AUX` and its `TKPI_OS_AUX` row with percentage 0. A test
    // that needs an item without KPI data must insert it by hand.
    sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, QTDE_PECAS, PREDECESSORA1, PREDECESSORA2, "
        "OS_PAI, COD_PECAS) values (1, :O, :C, :CC, :Q, :P1, :P2, :PAI, :CP)",
        {{"O", i.os}, {"C", i.codigo}, {"CC", std::to_string(i.os) + "/" + std::to_string(i.codigo)}, {"Q", i.pecas},
         {"P1", i.pred1}, {"P2", i.pred2}, {"PAI", i.pai}, {"CP", i.codPecas}});
    sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) "
        "values (1, :O, :C, :M, 0)",
        {{"O", i.os}, {"C", i.codigo}, {"M", data(i.inicioMinimo)}});
  }

  // By default a process is a type-10 operation on machine 1, planned 08:00–14:00. `totalHrs` (6)
  // and `totalHrsTime` ("06:00:00") are separate fields, so a test that changes the duration must
  // change both.
  struct Processo {
    int os = 0;
    int item = 1;
    std::string codigo{};
    int seq = 1;
    int tipo = 10;
    int maquina = 1;
    TDateTime inicio = hora(8);
    TDateTime fim = hora(14);
    double totalHrs = 6;
    std::string totalHrsTime = "06:00:00";
    TDateTime setup = 0;  // day fraction
    double porPeca = 0;
    int travar = 0;
    int finalizado = 0;
    int aut = 0;
  };
  void processo(const Processo& p) {
    // Only service types 10, 12 and 13 have names here. `tipos.at` throws `std::out_of_range` for
    // any other `tipo`, so a new type needs an entry first.
    static const std::map<int, std::string> tipos{{10, "TORNO"}, {12, "FRESA"}, {13, "SOLDA"}};
    // `AUT_` takes `aut` when it is nonzero and `seq` otherwise, so seq 2 with aut 0 stores 2.
    // `MAQ_TRAVADA_PELO_DDO` is always written as 0.
    sql("insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, AUT_, SEQ, COD_TP_SERVICO, TIPOSERVICO, "
        "COD_MAQUINA, TRAVAR_MAQUINA, MAQ_TRAVADA_PELO_DDO, TOTAL_HRS, TOTAL_HRS_TIME, TEMPO_SETUP, HR_ESTIMADAS_UNI, "
        "FINALIZADO, DT_INCIO_PREVISTO, DT_TERMINO_PREVISTO) values (1, :O, :I, :C, :A, :S, :T, :TN, :M, :TR, 0, :H, "
        ":HT, :SU, :U, :F, :DI, :DF)",
        {{"O", p.os}, {"I", p.item}, {"C", p.codigo}, {"A", p.aut != 0 ? p.aut : p.seq}, {"S", p.seq}, {"T", p.tipo},
         {"TN", tipos.at(p.tipo)}, {"M", p.maquina}, {"TR", p.travar}, {"H", p.totalHrs}, {"HT", p.totalHrsTime},
         {"SU", p.setup}, {"U", p.porPeca}, {"F", p.finalizado}, {"DI", data(p.inicio)}, {"DF", data(p.fim)}});
    // The process KPI row records its last indicator update at the fixed test time.
    sql("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_ULT_ATU_INDICADOR) values "
        "(1, :O, :I, :C, :D)",
        {{"O", p.os}, {"I", p.item}, {"C", p.codigo}, {"D", db::Value::date(agoraPadrao())}});
  }

  /// A closed production booking of a process on a machine.
  void apontamento(int os, int item, const std::string& processo, int maquina, TDateTime inicio, TDateTime fim,
                   int tipo = 10) {
    // Start and end are split into date and time columns. `TOTAL_HS` is `(fim - inicio) * 24`
    // because a `TDateTime` counts days: 08:00 to 09:30 is 0.0625 × 24 = 1.5. Types 90 and above
    // set `MOTIVO_PARADA` to 1.
    sql("insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, "
        "DATA_FIM, FIM, TOTAL_HS, MOTIVO_PARADA) values (1, :O, :I, :P, :M, :T, :D, :HI, :DF, :HF, :H, :MP)",
        {{"O", os}, {"I", item}, {"P", processo}, {"M", maquina}, {"T", tipo}, {"D", db::Value::date(dateOf(inicio))},
         {"HI", timeOf(inicio)}, {"DF", db::Value::date(dateOf(fim))}, {"HF", timeOf(fim)}, {"H", (fim - inicio) * 24},
         {"MP", tipo >= 90 ? 1 : 0}});
  }
  /// An open booking (production unless `tipo` is a stop reason).
  void apontamentoAberto(int os, int item, const std::string& processo, int maquina, TDateTime inicio, int tipo = 10) {
    // An open booking stores only its start. The same rule as closed bookings applies: types 90
    // and above are marked as stops.
    sql("insert into TAPONTA_ABERTO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, "
        "INICIO, MOTIVO_PARADA) values (1, :O, :I, :P, :M, :T, :D, :HI, :MP)",
        {{"O", os}, {"I", item}, {"P", processo}, {"M", maquina}, {"T", tipo}, {"D", db::Value::date(dateOf(inicio))},
         {"HI", timeOf(inicio)}, {"MP", tipo >= 90 ? 1 : 0}});
  }
  // The machine row is matched by `CODIGO` alone, without a company filter.
  void opcoesMaquina(int maquina, int iniMaisCedo, int material, int dependencias, int anterior) {
    sql("update TMAQUINA set DDO_CONSID_INI_MAIS_CEDO = :A, DDO_CONSID_DT_ENTREGA_MAT = :B, "
        "DDO_CONSID_DEPEND_ORDENS = :C, DDO_AGUARDAR_OP_ANTERIOR = :D where CODIGO = :M",
        {{"A", iniMaisCedo}, {"B", material}, {"C", dependencias}, {"D", anterior}, {"M", maquina}});
  }
  // `atribuicoes` is spliced into the UPDATE unbound, so it must be a valid comma-separated SET
  // list.
  void cfg(const std::string& atribuicoes) { sql("update TCFG_SER set " + atribuicoes + " where COD_EMPRESA = 1"); }

  // --- reads -------------------------------------------------------------------------------------------

  /// The queue of a machine as "operation:position" joined by blanks, in position order.
  std::string fila(int maquina) {
    std::string r;
    // Ordering by `COD_OPERACAO` after `SEQUENCIA` keeps the text stable when two tasks share a
    // position. An empty queue gives "", and two tasks at positions 0 and 1 give "A:0 B:1".
    db::Query q(conn_, "select COD_OPERACAO, SEQUENCIA from TLISTA_TAREFA where COD_MAQUINA = :M order by SEQUENCIA, "
                       "COD_OPERACAO");
    q.bind("M", maquina);
    for (q.open(); !q.eof(); q.next()) {
      if (!r.empty()) r += ' ';
      r += q.field("COD_OPERACAO").asString() + ":" + q.field("SEQUENCIA").asString();
    }
    return r;
  }
  // The item is matched by order and item number only, with no company filter.
  std::string textoItem(int os, int item = 1) {
    return texto("select PCP_INFORMACOES_DDO from TKPI_OS_AUX where COD_OS = " + std::to_string(os) +
                 " and COD_OS_AUX = " + std::to_string(item));
  }
  std::string textoProcesso(const std::string& processo) {
    // The process code is placed inside quotes, so a code containing a quote would break the
    // statement.
    return texto("select PCP_INFORMACOES_DDO from TKPI_PRO_PRO where COD_PROCESSO = '" + processo + "'");
  }

  // --- the run -------------------------------------------------------------------------------------------

  TCalculoDdo& calculo(OpcoesDdo opcoes = {}) {
    // The previous calculation is destroyed before a new one is built on `conn_`. `log_` is not
    // cleared here, so the lines of consecutive runs in one test accumulate.
    calculo_.reset();
    calculo_.emplace(conn_, std::move(opcoes), [this](const std::string& linha) { log_.push_back(linha); });
    return *calculo_;
  }
  // Each call builds a new calculation, so options never carry over from an earlier run.
  void executar(OpcoesDdo opcoes = {}) { calculo(std::move(opcoes)).Executar(); }

  // Counts lines, not occurrences: a line holding `t` twice counts once.
  int linhasCom(const std::string& t) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(t) != std::string::npos ? 1 : 0;
    return n;
  }

  // Declared before `log_` and `calculo_`, so it is destroyed after them and the clock stays fixed
  // while the calculation is torn down.
  ScopedClock relogio_{agoraPadrao()};
  std::vector<std::string> log_;
  std::optional<TCalculoDdo> calculo_;
};

}  // namespace krx::engines::ddo::testing
