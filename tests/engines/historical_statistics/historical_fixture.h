// Fixture of the historical-statistics tests: a production database per test (the embedded schema plus the
// engine's seed rows of testdata/seed.sql), a fixed clock on Tuesday 2024-03-05 09:30 (ISO week 10), and
// helpers to add finished process steps, bookings, weekly rows and orders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/connection.h"
#include "engines/historical_statistics/historical_calc.h"
#include "foundation/lookups.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::engines::historical_statistics::testing {

/// Tuesday 2024-03-05 09:30.
inline TDateTime agoraPadrao() { return encodeDateTime(2024, 3, 5, 9, 30); }

class HistoricoTest : public krx::testing::BancoProducaoTest {
 protected:
  void SetUp() override {
    foundation::LimparCacheEmpresasParaTestes();
    abrirBancoProducao("HIST", {"engines/historical_statistics/testdata/seed.sql"});
  }

  static db::Value data(TDateTime d) { return d <= 0 ? db::Value() : db::Value::date(d); }

  /// An approved order counted by the statistics, with one item.
  void servico(int os, TDateTime dtPrevista = 0, int concluido = 0) {
    sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, APROVADO, CONCLUIDO, INCLUIR_SERV_ESTATIST_DDO, DT_PREVISTA, "
        "DT_APROVACAO) values (1, :O, :N, 1, :C, 1, :P, :A)",
        {{"O", os}, {"N", std::to_string(os)}, {"C", concluido}, {"P", data(dtPrevista)},
         {"A", db::Value::date(encodeDate(2023, 1, 2))}});
    sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, CONCLUIDO) values (1, :O, 1, 0)", {{"O", os}});
  }

  struct Passo {
    int os = 0;
    std::string codigo;
    TDateTime liberacao = 0;       // completion of the previous step
    TDateTime ultimoApont = 0;     // last booking
    int maquina = 100;             // machine of the last booking
    int tipo = 10;
    double apontadas = 0;          // booked production hours, one booking ending at the last booking
    int servTerceiro = 0;          // TSERV_TE.AUT_ (sub-group 1/1)
  };
  /// A finished step of a new order with its KPI row and its booking.
  void passoFinalizado(const Passo& p) {
    servico(p.os);
    sql("insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, SEQ, COD_TP_SERVICO, FINALIZADO, "
        "COD_SERV_TERCEIRO) values (1, :O, 1, :C, 1, :T, 1, :S)",
        {{"O", p.os}, {"C", p.codigo}, {"T", p.tipo}, {"S", p.servTerceiro}});
    sql("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_CONCLU_PP_ANTERIOR, "
        "PCP_DT_ULTIMO_APONT, PCP_COD_MAQ_ULTIMO_APONT) values (1, :O, 1, :C, :L, :U, :M)",
        {{"O", p.os}, {"C", p.codigo}, {"L", data(p.liberacao)}, {"U", data(p.ultimoApont)}, {"M", p.maquina}});
    if (p.servTerceiro != 0) {
      sql("insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, COD_GRUPO_SERV_TER, COD_SUB_GRU_SERV_TER) "
          "values (1, :O, 1, :S, 1, 1)",
          {{"O", p.os}, {"S", p.servTerceiro}});
    }
    if (p.apontadas > 0) {
      apontamento(p.os, p.codigo, p.maquina, p.tipo, p.ultimoApont - p.apontadas / 24, p.ultimoApont);
    }
  }

  /// A closed booking; stop reasons (90, 91) are marked MOTIVO_PARADA = 1. TOTAL_HS is the span.
  void apontamento(int os, const std::string& processo, int maquina, int tipo, TDateTime inicio, TDateTime fim) {
    sql("insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, "
        "DATA_FIM, FIM, TOTAL_HS, MOTIVO_PARADA) values (1, :O, 1, :P, :MQ, :T, :D, :HI, :DF, :HF, :H, :M)",
        {{"O", os}, {"P", processo}, {"MQ", maquina}, {"T", tipo}, {"D", db::Value::date(dateOf(inicio))},
         {"HI", timeOf(inicio)}, {"DF", db::Value::date(dateOf(fim))}, {"HF", timeOf(fim)},
         {"H", (fim - inicio) * 24}, {"M", tipo >= 90 ? 1 : 0}});
  }

  OpcoesEstatisticaHistorica opcoesPadrao() {
    OpcoesEstatisticaHistorica o;
    o.FAtualizaCfgFilaDDO = true;
    o.FCalcularAutoNivelConfianca = true;
    return o;
  }
  TCalculoEstatisticaHistorica& calculo(std::optional<OpcoesEstatisticaHistorica> opcoes = std::nullopt) {
    calculo_.reset();
    calculo_.emplace(conn_, opcoes.value_or(opcoesPadrao()), [this](const std::string& l) { log_.push_back(l); });
    return *calculo_;
  }

  int linhasCom(const std::string& trecho) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(trecho) != std::string::npos ? 1 : 0;
    return n;
  }
  /// Index of the first logged line equal to `linha`, -1 when absent.
  int indiceLinha(const std::string& linha) const {
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_[i] == linha) return static_cast<int>(i);
    }
    return -1;
  }

  ScopedClock relogio_{agoraPadrao()};
  std::vector<std::string> log_;
  std::optional<TCalculoEstatisticaHistorica> calculo_;
};

}  // namespace krx::engines::historical_statistics::testing
