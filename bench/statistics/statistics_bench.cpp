// Benchmark of the first periodic-statistics run: the daily, weekly and monthly walks from the base date of
// a large generated production database on SQLite, with the order-indicator rows they read filled in the way
// the indicators engine leaves them. Prints the wall and CPU time of each kind, its periods and the SQL
// statements per period.
//
// usage: statistics_bench [--db FILE] [--seed S]
// Without --db a large database is generated into a temporary folder; with --db the file is copied there
// first, so the original is left untouched. The folder is removed afterwards.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "db/transaction.h"
#include "engines/statistics/statistics_calc.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"

namespace {

namespace estatisticas = krx::engines::statistics;

// The order-indicator rows the statistics read, as the indicators engine leaves them: waits, item progress
// and the first and last bookings of every step (native SQLite; the server never runs these).
constexpr const char* kIndicadores[] = {
    "insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_TEMPO_ESPERA) select COD_EMPRESA, CODIGO, "
    "(abs(random()) % 5000) / 10.0 from TOS",
    "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_OS_DT_PRIMEIRO_APONT, "
    "PCP_TEMPO_ESPERA) select a.COD_EMPRESA, a.COD_OS, a.CODIGO, case when coalesce(a.CONCLUIDO, 0) = 1 then 100 "
    "else 50 end, (select min(b.DATA + b.INICIO) from TCTRL_PH b where b.COD_EMPRESA = a.COD_EMPRESA and "
    "b.COD_OS = a.COD_OS and b.COD_OS_AUX = a.CODIGO), (abs(random()) % 2000) / 10.0 from TOS_AUX a",
    "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_PRIMEIRO_APONT, "
    "PCP_DT_ULTIMO_APONT, PCP_TEMPO_ESPERA) select p.COD_EMPRESA, p.COD_OS, p.COD_OS_AUX, p.CODIGO, "
    "(select min(b.DATA + b.INICIO) from TCTRL_PH b where b.COD_BARR = p.CODIGO), (select max(b.DATA_FIM + b.FIM) "
    "from TCTRL_PH b where b.COD_BARR = p.CODIGO), (abs(random()) % 900) / 10.0 from TPRO_PRO p",
    "update TKPI_PRO_PRO set PCP_DT_CONCLU_PP_ANTERIOR = PCP_DT_PRIMEIRO_APONT - (abs(random()) % 30) / 10.0 "
    "where PCP_DT_PRIMEIRO_APONT is not null",
    "update TPRO_PRO set HR_ESTIMADAS = TOTAL_HRS, HS_REALIZADAS = (select sum(b.TOTAL_HS) from TCTRL_PH b where "
    "b.COD_BARR = TPRO_PRO.CODIGO and coalesce(b.MOTIVO_PARADA, 0) = 0)",
};

struct Medida {
  const char* nome;
  int periodos = 0;
  double parede = 0;
  double cpu = 0;
  std::uint64_t instrucoes = 0;
  int erros = 0;
};

Medida medir(krx::db::Connection& conn, const char* nome,
             void (estatisticas::TCalculoEstatisticas::*procedimento)(int, krx::TDateTime), krx::TDateTime base) {
  Medida m{nome};
  estatisticas::TCalculoEstatisticas calculo(conn, [&](const std::string& linha) {
    if (linha == "\t\t\tCalculando estatísticas de serviços...") ++m.periodos;
    if (linha.find("ERRO") != std::string::npos || linha.find("Erro") != std::string::npos) ++m.erros;
  });
  const auto tempo = krx::bench::medir([&] { (calculo.*procedimento)(1, base); });
  m.parede = tempo.parede;
  m.cpu = tempo.cpu;
  m.instrucoes = tempo.instrucoes;
  return m;
}

void imprimir(const Medida& m) {
  std::printf("  %-8s %4d periods  %7.2f s wall  %7.2f s CPU  %8.1f ms/period  %5.1f statements/period  %d error "
              "lines\n",
              m.nome, m.periodos, m.parede, m.cpu, m.periodos > 0 ? m.parede * 1000 / m.periodos : 0.0,
              m.periodos > 0 ? static_cast<double>(m.instrucoes) / m.periodos : 0.0, m.erros);
}

}  // namespace

int main(int argc, char** argv) {
  krx::bench::TOpcoesBanco opcoes;
  for (int i = 1; i < argc; ++i) {
    if (!krx::bench::lerOpcaoBanco(argc, argv, i, opcoes)) {
      std::fprintf(stderr, "usage: statistics_bench [--db FILE] [--seed S]\n");
      return 2;
    }
  }

  try {
    const krx::bench::TBancoBench banco("statistics_bench", opcoes);
    krx::db::Connection conn = banco.abrir();
    const auto preparo = krx::bench::medir([&] {
      krx::db::Transaction transacao(conn);
      for (const char* sql : kIndicadores) krx::db::Query(conn, sql, krx::db::SqlForm::Native).execute();
      transacao.commit();
    });
    std::printf("order-indicator rows filled in %.1f s\n", preparo.parede);

    const krx::TDateTime base = krx::dateOf(krx::foundation::ObterDataConfiguracao(conn, estatisticas::kChaveDataBase));
    std::printf("first run from the base date %s:\n", krx::foundation::formatDateTime("dd/mm/yyyy", base).c_str());
    const Medida medidas[] = {
        medir(conn, "daily", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasDiarias, base),
        medir(conn, "weekly", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasSemanais, base),
        medir(conn, "monthly", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasMensais, base),
    };
    double total = 0;
    for (const Medida& m : medidas) {
      imprimir(m);
      total += m.parede;
    }
    std::printf("  all three kinds: %.2f s\n", total);
    std::printf("second run (the last period of each kind again):\n");
    imprimir(medir(conn, "daily", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasDiarias, base));
    imprimir(medir(conn, "weekly", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasSemanais, base));
    imprimir(medir(conn, "monthly", &estatisticas::TCalculoEstatisticas::CalcularEstatisticasMensais, base));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "statistics_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
