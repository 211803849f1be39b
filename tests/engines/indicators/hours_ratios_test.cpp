// Arithmetic of the order indicators: durations, percentages and ratios.
#include "engines/indicators/hours_ratios.h"

#include <gtest/gtest.h>

namespace krx::engines::indicators {
namespace {

// The five DadosDuracao numbers act as planned hours, takt, takt deviation, waste and waste
// deviation. Type 0 estimates takt + z times deviation (2 + 1.645 * 1 = 3.645). Type 1 estimates
// waste + z times deviation plus the planned hours (1 + 1 + 3 = 5). The larger of estimate and
// planned hours wins, and an estimate of zero or below falls back to the planned hours.
TEST(HorasRazoes, DuracaoEstimada) {
  struct Case {
    const char* name;
    DadosDuracao dados;
    double z;
    int tipo;
    double esperado;
  } cases[] = {
      {"takt estimate above the planned hours", {3, 2, 1, 0, 0}, 1.645, 0, 3.645},
      {"planned hours above the takt estimate", {5, 2, 1, 0, 0}, 1.645, 0, 5},
      {"waste estimate adds the planned hours", {3, 0, 0, 1, 1}, 1.0, 1, 5},
      {"zero estimate falls back to the planned hours", {3, 0, 0, 0, 0}, 2.0, 0, 3},
      {"negative estimate falls back", {3, -4, 0, 0, 0}, 2.0, 0, 3},
      {"nothing planned, nothing measured", {0, 0, 0, 0, 0}, 2.0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(duracaoEstimada(c.dados, c.z, c.tipo), c.esperado, 1e-12);
  }
}

// realised / planned * 100, truncated and capped at 100. 2.9 / 10 * 100 comes out a little under
// 29 in binary and must still give 29, not 28. With nothing planned the result is 100.
TEST(HorasRazoes, PercentualOrdemServico) {
  struct Case {
    const char* name;
    double previstas, realizadas;
    int esperado;
  } cases[] = {
      {"10 planned, 7.5 realised", 10, 7.5, 75},
      {"10 planned, 7.99 realised is truncated", 10, 7.99, 79},
      {"all finished", 10, 10, 100},
      {"more realised than planned is capped", 10, 12, 100},
      {"2.9 of 10 stays 29 despite binary fractions", 10, 2.9, 29},
      {"nothing planned", 0, 0, 100},
      {"nothing realised", 8, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percentualOrdemServico(c.previstas, c.realizadas), c.esperado);
  }
}

// Unlike the order percentage, the service percentage is not capped. Non-positive remaining hours
// give a ratio of 0, and 5000 / 4 = 1250.
TEST(HorasRazoes, ServicoComMaisHorasRealizadasQuePrevistas) {
  const double previstas = 10;
  const double realizadas = 12;
  const double restantes = previstas - realizadas;
  EXPECT_DOUBLE_EQ(percentualServico(previstas, realizadas), 120);
  EXPECT_DOUBLE_EQ(restantes, -2);
  EXPECT_DOUBLE_EQ(razaoFaturamento(5000, restantes), 0);
  EXPECT_DOUBLE_EQ(percentualServico(0, 3), 300);  // nothing planned divides by 1
  EXPECT_DOUBLE_EQ(razaoFaturamento(5000, 4), 1250);
}

TEST(HorasRazoes, RazaoCritica) {
  const TDateTime hoje = encodeDate(2024, 3, 5);
  struct Case {
    const char* name;
    TDateTime previsao;
    double esperado;
  } cases[] = {
      {"due today divides by 1", hoje + 0.25, 8},
      {"half a day rounds to even (0) and divides by 1", hoje + 0.5, 8},
      {"one and a half days round to 2", hoje + 1.5, 4},
      {"four days", hoje + 4, 2},
      {"two days late", hoje - 2, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(razaoCritica(8, c.previsao, hoje), c.esperado);
  }
}

// Production hours over whole elapsed hours since the first booking, times 100.
TEST(HorasRazoes, PercValorAgregado) {
  const TDateTime primeiro = encodeDateTime(2024, 3, 4, 8, 0);
  const TDateTime agora = encodeDateTime(2024, 3, 4, 12, 30);
  const TDateTime ultimo = encodeDateTime(2024, 3, 4, 10, 0);
  // Unfinished: 4 whole hours until now, 2 production hours.
  EXPECT_DOUBLE_EQ(percValorAgregado(2, 50, primeiro, ultimo, agora), 50);
  // Finished: elapsed until the last booking (2 hours).
  EXPECT_DOUBLE_EQ(percValorAgregado(2, 100, primeiro, ultimo, agora), 100);
  // Less than a whole hour elapsed.
  EXPECT_DOUBLE_EQ(percValorAgregado(0.5, 100, primeiro, primeiro + 0.5 / 24, agora), 0);
}

}  // namespace
}  // namespace krx::engines::indicators
