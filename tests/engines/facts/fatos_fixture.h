// Fixture of the relevant-facts tests: a production database per test (the embedded schema plus the
// engine's seed rows) registered under a definition name unique in the process, a clock the test moves,
// the lines the engine logs and the alerts it publishes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "engines/facts/fatos_geracao.h"
#include "foundation/lookups.h"
#include "tests/support/process.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::engines::facts::testing {

using krx::testing::lerArquivo;

/// 2024-03-05 09:30, a Tuesday.
inline TDateTime agoraPadrao() { return encodeDateTime(2024, 3, 5, 9, 30); }

class FatosTest : public krx::testing::BancoProducaoTest {
 protected:
  void SetUp() override {
    foundation::LimparCacheEmpresasParaTestes();
    abrirBancoProducao("FATOS", {"engines/facts/testdata/seed.sql"});
    setClock([this] { return agora_.load(); });
  }
  void TearDown() override { setClock({}); }

  /// Configures a fact type (active) with its intervals as "hh:nn:ss".
  void configurar(int codigo, const char* verificacao, const char* reenvio, const char* tempo, bool ativo = true) {
    sql("delete from TCFG_FATOS_RELEVANTES where COD_EMPRESA = 1 and CODIGO = :C", {{"C", codigo}});
    sql("insert into TCFG_FATOS_RELEVANTES (COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, INTERVALO_VERIFICACAO, "
        "INTERVALO_REENVIO, TEMPO) values (1, :C, 'x', :A, :V, :R, :T)",
        {{"C", codigo}, {"A", ativo ? 1 : 0}, {"V", hora(verificacao)}, {"R", hora(reenvio)}, {"T", hora(tempo)}});
    estado_.FCfgFatoRelevanteList = CarregarCfgFatosRelevantes(conn_);
  }
  static double hora(const char* texto) {
    int h = 0, m = 0, s = 0;
    std::sscanf(texto, "%d:%d:%d", &h, &m, &s);
    return (h * 3600.0 + m * 60.0 + s) / 86400.0;
  }

  /// An open booking on a machine starting at `inicio`, of process P1 with the booking's type `tipo`
  /// (10 production, 90 set-up, 91 maintenance stop).
  void apontamentoAberto(int maquina, TDateTime inicio, int tipo) {
    sql("insert into TAPONTA_ABERTO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, "
        "COD_FUNCIONARIO, DATA, INICIO) values (1, 500, 1, 'P1', :M, :T, 30, :D, :H)",
        {{"M", maquina}, {"T", tipo}, {"D", db::Value::date(dateOf(inicio))}, {"H", timeOf(inicio)}});
  }
  /// A closed booking on a machine ending at `fim`.
  void apontamentoFechado(int maquina, TDateTime fim) {
    sql("insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, "
        "DATA_FIM, FIM) values (1, 500, 1, 'P1', :M, 10, :D, 0, :DF, :HF)",
        {{"M", maquina}, {"D", db::Value::date(dateOf(fim))}, {"DF", db::Value::date(dateOf(fim))},
         {"HF", timeOf(fim)}});
  }

  TGeracaoFatosRelevantes geracao() {
    return TGeracaoFatosRelevantes(
        conn_, estado_, 0, [this](const std::string& l) { log_.push_back(l); },
        [this](const TAlertaFato& a) { alertas_.push_back(a); });
  }

  std::int64_t fatos(int tipo) {
    return inteiro("select count(*) from TFATOS_RELEVANTES where CONTROLE1 = '" + std::to_string(tipo) + "'");
  }
  std::string descricao(int tipo) {
    return texto("select DESCRICAO from TFATOS_RELEVANTES where CONTROLE1 = '" + std::to_string(tipo) +
                 "' order by DATA_HORA desc");
  }
  int linhasCom(const std::string& trecho) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(trecho) != std::string::npos ? 1 : 0;
    return n;
  }

  std::atomic<TDateTime> agora_{agoraPadrao()};
  TEstadoFatosRelevantes estado_;
  std::vector<std::string> log_;
  std::vector<TAlertaFato> alertas_;
};

}  // namespace krx::engines::facts::testing
