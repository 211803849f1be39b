// Benchmark of the daily historical-statistics run: per-item statistics of one day, future capacity of
// service types and machines, the daily, weekly and monthly company means and the confidence level, on a
// large generated production database on SQLite. Prints the wall time, CPU time and statements of each part.
//
// usage: historical_statistics_bench [--db FILE] [--seed S] [--profile N]
// Without --db a large database is generated into a temporary folder; with --db the file is copied there
// first. The process KPI rows (last booking, its machine, completion of the previous step) and the order
// KPI rows that the order-indicators engine keeps are derived from the bookings before the clock starts,
// and every progress date is set to today, as after the previous day's run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "engines/historical_statistics/historical_calc.h"
#include "foundation/lookups.h"

namespace {

namespace hs = krx::engines::historical_statistics;

// The goals of the daily run on the large database: wall time, and resident memory no more than 20 % above
// what was measured before the speed work.
constexpr double kMetaExecucaoDiaria = 8.0;
constexpr double kMemoriaAntesMb = 10.1;

// The KPI rows of processes and orders as the order-indicators engine leaves them (plain SQLite).
constexpr const char* kPreparacao[] = {
    "DELETE FROM TKPI_PRO_PRO",
    "INSERT INTO TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) "
    "SELECT COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO FROM TPRO_PRO",
    "UPDATE TKPI_PRO_PRO SET PCP_DT_ULTIMO_APONT = (SELECT max(b.DATA_FIM + b.FIM) FROM TCTRL_PH b WHERE "
    "b.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA AND b.COD_OS = TKPI_PRO_PRO.COD_OS AND b.COD_OS_AUX = "
    "TKPI_PRO_PRO.COD_OS_AUX AND b.COD_BARR = TKPI_PRO_PRO.COD_PROCESSO AND coalesce(b.MOTIVO_PARADA, 0) = 0), "
    "PCP_COD_MAQ_ULTIMO_APONT = (SELECT b.COD_MAQUINA FROM TCTRL_PH b WHERE b.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA "
    "AND b.COD_OS = TKPI_PRO_PRO.COD_OS AND b.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX AND b.COD_BARR = "
    "TKPI_PRO_PRO.COD_PROCESSO AND coalesce(b.MOTIVO_PARADA, 0) = 0 ORDER BY b.DATA_FIM + b.FIM DESC LIMIT 1)",
    "UPDATE TKPI_PRO_PRO SET PCP_DT_CONCLU_PP_ANTERIOR = coalesce((SELECT k.PCP_DT_ULTIMO_APONT FROM TPRO_PRO atual "
    "JOIN TPRO_PRO ant ON ant.COD_EMPRESA = atual.COD_EMPRESA AND ant.COD_OS = atual.COD_OS AND ant.COD_OS_AUX = "
    "atual.COD_OS_AUX AND ant.SEQ < atual.SEQ JOIN TKPI_PRO_PRO k ON k.COD_EMPRESA = ant.COD_EMPRESA AND k.COD_OS = "
    "ant.COD_OS AND k.COD_OS_AUX = ant.COD_OS_AUX AND k.COD_PROCESSO = ant.CODIGO WHERE atual.COD_EMPRESA = "
    "TKPI_PRO_PRO.COD_EMPRESA AND atual.COD_OS = TKPI_PRO_PRO.COD_OS AND atual.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX "
    "AND atual.CODIGO = TKPI_PRO_PRO.COD_PROCESSO ORDER BY ant.SEQ DESC LIMIT 1), (SELECT TOS.DT_APROVACAO FROM TOS "
    "WHERE TOS.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA AND TOS.CODIGO = TKPI_PRO_PRO.COD_OS))",
    "DELETE FROM TKPI_OS",
    "INSERT INTO TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL, PCP_OS_DT_PRIMEIRO_APONT, PCP_OS_DT_ULTIMO_APONT) "
    "SELECT TOS.COD_EMPRESA, TOS.CODIGO, CASE WHEN EXISTS (SELECT 1 FROM TPRO_PRO p WHERE p.COD_EMPRESA = "
    "TOS.COD_EMPRESA AND p.COD_OS = TOS.CODIGO AND coalesce(p.FINALIZADO, 0) = 0) THEN 50 ELSE 100 END, "
    "(SELECT min(b.DATA + b.INICIO) FROM TCTRL_PH b WHERE b.COD_EMPRESA = TOS.COD_EMPRESA AND b.COD_OS = TOS.CODIGO), "
    "(SELECT max(b.DATA_FIM + b.FIM) FROM TCTRL_PH b WHERE b.COD_EMPRESA = TOS.COD_EMPRESA AND b.COD_OS = "
    "TOS.CODIGO) FROM TOS",
};

struct Parte {
  const char* nome;
  std::function<void(hs::TCalculoEstatisticaHistorica&)> executar;
};

}  // namespace

int main(int argc, char** argv) {
  krx::bench::TOpcoesBanco opcoes;
  for (int i = 1; i < argc; ++i) {
    if (!krx::bench::lerOpcaoBanco(argc, argv, i, opcoes)) {
      std::fprintf(stderr, "usage: historical_statistics_bench [--db FILE] [--seed S] [--profile N]\n");
      return 2;
    }
  }

  try {
    const krx::bench::TBancoBench banco("hist_bench", opcoes);
    krx::db::Connection conn = banco.abrir();

    std::printf("deriving the process and order KPI rows from the bookings\n");
    const auto preparacao = krx::bench::medir([&] {
      for (const char* texto : kPreparacao) {
        krx::db::Query q(conn, texto, krx::db::SqlForm::Native);
        q.execute();
      }
      const krx::TDateTime hoje = krx::dateOf(krx::now());
      for (auto chave : {hs::kChaveEstatisticaHist, hs::kChaveTempoMedioDiario, hs::kChaveTempoMedioSemanal,
                         hs::kChaveTempoMedioMensal}) {
        krx::foundation::GravarDataConfiguracao(conn, chave, hoje);
      }
    });
    std::printf("  %.1f s\n", preparacao.parede);

    auto contar = [&](const char* sql) {
      krx::db::Query q(conn, sql);
      q.open();
      return q.field(std::size_t{0}).asInteger();
    };
    std::printf("orders %lld, processes %lld, bookings %lld, machines %lld, service types %lld\n",
                static_cast<long long>(contar("select count(*) from TOS")),
                static_cast<long long>(contar("select count(*) from TPRO_PRO")),
                static_cast<long long>(contar("select count(*) from TCTRL_PH")),
                static_cast<long long>(contar("select count(*) from TMAQUINA where coalesce(INATIVO, 0) = 0")),
                static_cast<long long>(contar("select count(*) from TTP_MAQU where coalesce(INATIVO, 0) = 0 and "
                                              "coalesce(MOTIVO_PARADA, 0) = 0")));

    int erros = 0;
    int itensEscritos = 0;
    auto log = [&](const std::string& linha) {
      if (linha.find("Erro") != std::string::npos || linha.find("ERRO") != std::string::npos) {
        ++erros;
        std::fprintf(stderr, "%s\n", linha.c_str());
      }
      if (linha.rfind("\tAtualizando informações d", 0) == 0) ++itensEscritos;
    };
    hs::TCalculoEstatisticaHistorica calculo(conn, hs::LerOpcoesEstatisticaHistorica(conn), log);
    const Parte partes[] = {
        {"per-item statistics of one day", [](auto& c) { c.CalcularEstatisticasHistoricas(); }},
        {"future capacity of service types", [](auto& c) { c.CalcularKpisFuturosTiposServico(); }},
        {"future capacity of machines", [](auto& c) { c.CalcularKpisFuturosMaquinas(); }},
        {"daily means", [](auto& c) { c.CalcularTempoMedioDiario(); }},
        {"weekly means", [](auto& c) { c.CalcularTempoMedioSemanal(); }},
        {"monthly means", [](auto& c) { c.CalcularTempoMedioMensal(); }},
        {"confidence level", [](auto& c) { c.DefinirNivelConfianca(); }},
    };
    double total = 0;
    double totalCpu = 0;
    std::uint64_t totalInstrucoes = 0;
    std::printf("%-36s %9s %9s %11s\n", "part", "wall s", "CPU s", "statements");
    for (const Parte& parte : partes) {
      const auto t = krx::bench::medir([&] { parte.executar(calculo); });
      std::printf("%-36s %9.2f %9.2f %11llu\n", parte.nome, t.parede, t.cpu,
                  static_cast<unsigned long long>(t.instrucoes));
      total += t.parede;
      totalCpu += t.cpu;
      totalInstrucoes += t.instrucoes;
    }
    std::printf("%-36s %9.2f %9.2f %11llu\n", "daily run", total, totalCpu,
                static_cast<unsigned long long>(totalInstrucoes));
    std::printf("items written (machines, types, sub-groups) %d\n", itensEscritos);
    krx::bench::imprimirPerfil(opcoes, "the daily run");
    std::printf("daily run: %.1f s wall, %.1f s CPU (goal: under %.0f s)  %s\n", total, totalCpu, kMetaExecucaoDiaria,
                total < kMetaExecucaoDiaria ? "met" : "NOT MET");
    krx::bench::imprimirMemoria(kMemoriaAntesMb);
    std::printf("error lines logged %d\n", erros);
    return erros == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
