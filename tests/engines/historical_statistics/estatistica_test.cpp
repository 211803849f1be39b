// Sample statistics and the queue-limit step, by hand-computed cases.
#include "engines/historical_statistics/estatistica.h"

#include <gtest/gtest.h>

namespace krx::engines::historical_statistics {
namespace {

TEST(EstatisticaTest, MeansAndSampleDeviationsWithOutlierRemoval) {
  struct Case {
    const char* nome;
    std::vector<Amostra> amostras;
    double takt, desvio, desperdicio, desvioDesperdicio;
    int n;
  } cases[] = {
      // (10 + 20) / 2 = 15; sqrt((25 + 25) / 1) = 7.0711. Waste 6 and 14: 10, sqrt(32) = 5.6569.
      {"two samples", {{10, 6}, {20, 14}}, 15, 7.0710678, 10, 5.6568542, 2},
      // First pass: mean 12, sigma sqrt(440 / 10) = 6.6332, band up to 31.90: the 32 h sample goes; the ten
      // 10 h samples remain.
      {"outlier removed",
       {{10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4}, {32, 30}},
       10, 0, 4, 0, 10},
      // Ten samples can never hold a 3-sigma outlier: (n - 1) / sqrt(n) < 3.
      {"no outlier below eleven samples", {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {100, 0}},
       10.9, 31.3065488, 0, 0, 10},
      {"one sample", {{8, 3}}, 8, 0, 3, 0, 1},
      {"none", {}, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    const EstatisticaAmostras e = EstatisticaSemDiscrepantes(c.amostras);
    EXPECT_NEAR(e.TempoTakt, c.takt, 1e-6);
    EXPECT_NEAR(e.DesvioPadrao, c.desvio, 1e-6);
    EXPECT_NEAR(e.TempoDesperdicio, c.desperdicio, 1e-6);
    EXPECT_NEAR(e.DesvioPadraoDesperdicio, c.desvioDesperdicio, 1e-6);
    EXPECT_EQ(e.QtdeAmostra, c.n);
  }
}

// The expected values follow maximo - (maximo - objetivo) / dias x 5, cut down to a whole number
// and never below the objective. With 0 days, no objective, or a maximum already at or under the
// objective, the maximum is returned unchanged.
TEST(EstatisticaTest, QueueLimitStepsTowardsItsObjectiveWithoutPassingIt) {
  struct Case {
    const char* nome;
    double maximo, objetivo;
    int dias;
    double esperado;
  } cases[] = {
      {"ten days left: 1000 - 900 / 10 x 5", 1000, 100, 10, 550},
      {"truncated: 40 - 20 / 3 x 5 = 6.67", 40, 20, 3, 20},
      {"seven days left: 320 - 160 / 7 x 5 = 205.7", 320, 160, 7, 205},
      {"two days left would give -1250", 1000, 100, 2, 100},
      {"last day", 1000, 100, 1, 100},
      {"no days left", 1000, 100, 0, 1000},
      {"already at the objective", 100, 100, 1, 100},
      {"below the objective", 80, 100, 5, 80},
      {"no objective", 1000, 0, 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    // Exact equality holds because the results are truncated whole numbers or the unchanged
    // inputs.
    EXPECT_DOUBLE_EQ(PassoLimiteFila(c.maximo, c.objetivo, c.dias), c.esperado);
  }
}

}  // namespace
}  // namespace krx::engines::historical_statistics
