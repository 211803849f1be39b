// Fixture of the order-indicators tests: a production database per test (the embedded schema plus the
// engine's seed rows of testdata/seed.sql) in a temporary folder, registered under a definition name unique
// in the process, a fixed clock, and small helpers to add orders, items, processes and bookings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "base/datetime.h"
#include "engines/indicators/indicators_calc.h"
#include "tests/support/process.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::engines::indicators::testing {

using krx::testing::lerArquivo;

using krx::testing::execSqlite;

/// 2024-03-05 09:30, a Tuesday: the "now" of every test unless the test moves it.
inline TDateTime agoraPadrao() { return encodeDateTime(2024, 3, 5, 9, 30); }

inline constexpr const char* kSemente = "engines/indicators/testdata/seed.sql";

/// Each test gets a fresh production database with the seed rows, registered through unixODBC and the SQLite
/// ODBC driver when the environment holds KRX_INDI_ODBC=1.
class IndicadoresTest : public krx::testing::BancoProducaoTest {
 protected:
  void SetUp() override {
    abrirBancoProducao("INDI", {kSemente}, {}, krx::testing::ligadoNoAmbiente("KRX_INDI_ODBC"));
  }

  // --- rows --------------------------------------------------------------------------------------------

  static db::Value data(TDateTime d) { return d <= 0 ? db::Value() : db::Value::date(d); }

  void servico(int codigo, TDateTime dtPrevista, int calculaInicioMinimo = 1, TDateTime dtAprovacao = 0,
               int empresa = 1, const std::string& nOs = {}) {
    sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, DT_PREVISTA, PCP_CALCULA_INICIO_MINIMO, DT_APROVACAO) "
        "values (:E, :C, :N, :P, :F, :A)",
        {{"E", empresa}, {"C", codigo}, {"N", nOs.empty() ? std::to_string(codigo) : nOs}, {"P", data(dtPrevista)},
         {"F", calculaInicioMinimo}, {"A", data(dtAprovacao)}});
  }

  struct Item {
    int os = 0;
    int codigo = 0;
    TDateTime dtPrevista = 0;
    int osPai = 0;
    int pred1 = 0;
    int pred2 = 0;
    int tarefa = 0;
    std::string predecessoras{};
    int empresa = 1;
  };
  void item(const Item& i) {
    sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, DT_PREVISTA, OS_PAI, PREDECESSORA1, "
        "PREDECESSORA2, PRJ_TASKINDEXFIELD, PREDECESSORAS) values (:E, :O, :C, :CC, :P, :PAI, :P1, :P2, :T, :PS)",
        {{"E", i.empresa}, {"O", i.os}, {"C", i.codigo},
         {"CC", std::to_string(i.os) + "/" + std::to_string(i.codigo)}, {"P", data(i.dtPrevista)}, {"PAI", i.osPai},
         {"P1", i.pred1}, {"P2", i.pred2}, {"T", i.tarefa}, {"PS", i.predecessoras}});
  }

  struct Processo {
    int os = 0;
    int item = 0;
    std::string codigo{};
    int seq = 0;
    double totalHrs = 0;
    int finalizado = 0;
    int tipo = 10;  // seed: 10 active, 11 inactive, 20 outsourced
    int empresa = 1;
  };
  void processo(const Processo& p) {
    sql("insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, SEQ, COD_TP_SERVICO, TOTAL_HRS, FINALIZADO) "
        "values (:E, :O, :I, :C, :S, :T, :H, :F)",
        {{"E", p.empresa}, {"O", p.os}, {"I", p.item}, {"C", p.codigo}, {"S", p.seq}, {"T", p.tipo},
         {"H", p.totalHrs}, {"F", p.finalizado}});
  }

  /// A closed booking of a process: DATA + INICIO to DATA_FIM + FIM on machine 100.
  /// Stops (set-up 90, maintenance 91) are marked MOTIVO_PARADA = 1; TOTAL_HS is the booked span.
  void apontamento(int os, int item, const std::string& processo, TDateTime inicio, TDateTime fim, int tipo = 10) {
    sql("insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, "
        "DATA_FIM, FIM, TOTAL_HS, MOTIVO_PARADA) values (1, :O, :I, :P, 100, :T, :D, :HI, :DF, :HF, :H, :M)",
        {{"O", os}, {"I", item}, {"P", processo}, {"T", tipo}, {"D", db::Value::date(dateOf(inicio))},
         {"HI", timeOf(inicio)}, {"DF", db::Value::date(dateOf(fim))}, {"HF", timeOf(fim)},
         {"H", (fim - inicio) * 24}, {"M", tipo >= 90 ? 1 : 0}});
  }

  // --- the calculation -----------------------------------------------------------------------------------

  TCalculoIndicadores& calculo(OpcoesIndicadores opcoes = {}) {
    calculo_.reset();
    calculo_.emplace(conn_, opcoes, [this](const std::string& linha) { log_.push_back(linha); });
    return *calculo_;
  }
  int executar(OpcoesIndicadores opcoes = {}) { return calculo(opcoes).CalcularIndicadores(); }

  /// How many logged lines contain the text.
  int linhasCom(const std::string& texto) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(texto) != std::string::npos ? 1 : 0;
    return n;
  }

  ScopedClock relogio_{agoraPadrao()};
  std::vector<std::string> log_;
  std::optional<TCalculoIndicadores> calculo_;
};

/// Milliseconds of a date, for exact comparisons.
inline std::int64_t ms(TDateTime d) { return toMilliseconds(d); }

}  // namespace krx::engines::indicators::testing
