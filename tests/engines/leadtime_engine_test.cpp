// The lead-time engine: its schedule, its log lines, and how it survives a database that goes away.
#include "engines/leadtime/leadtime_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/engines/engine_test_support.h"

namespace krx::engines::leadtime {
namespace {

using krx::testing::contar;
using krx::testing::esperarAte;

// Each run writes this notice once, so counting it counts the runs.
constexpr const char* kDesligados = "Cálculos de lead time desligados temporariamente...";

class LeadTimeTest : public krx::testing::EngineFixture {
 protected:
  // The engine's log for database "BASE1".
  std::string log() const { return logMotor("BASE1.TDBThreadLeadTime"); }
};

TEST_F(LeadTimeTest, FirstRunIsDueTwoMinutesAfterStartThenEveryInterval) {
  auto motor = foundation::IniciarThread<TDBThreadLeadTime>("BASE1", true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperarAte([&] { return log().find("Próxima execução") != std::string::npos; }));
  EXPECT_NE(log().find("\tPróxima execução às 10:02:00 (Daqui a 00:02:00hrs)."), std::string::npos) << log();

  // 10:01:59 is still before the 10:02 due time. The 1.5 s pause lets the loop look at the clock
  // again without starting a run.
  agora_ = encodeDateTime(2024, 1, 31, 10, 1, 59);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // at least one turn of the loop
  EXPECT_EQ(contar(log(), kDesligados), 0) << log();

  agora_ = encodeDateTime(2024, 1, 31, 10, 2, 1);
  ASSERT_TRUE(esperarAte([&] { return contar(log(), kDesligados) == 1; })) << log();

  // The next run is due a whole interval after the last one (10:02:01 + 2 h).
  agora_ = encodeDateTime(2024, 1, 31, 12, 2, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(contar(log(), kDesligados), 1) << log();
  // The next run is due at 12:02:01, so 12:02:00 was too early and 12:02:02 triggers the second
  // run.
  agora_ = encodeDateTime(2024, 1, 31, 12, 2, 2);
  ASSERT_TRUE(esperarAte([&] { return contar(log(), kDesligados) == 2; })) << log();
  EXPECT_FALSE(motor->Finished());
}

TEST_F(LeadTimeTest, ForceExecuteRunsAtOnceAndIsCleared) {
  auto motor = foundation::IniciarThread<TDBThreadLeadTime>("BASE1", true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperarAte([&] { return log().find("Próxima execução") != std::string::npos; }));
  motor->FForceExecute = true;
  // The request flag is cleared only after the run, so both conditions are waited for together.
  ASSERT_TRUE(esperarAte([&] { return contar(log(), kDesligados) == 1 && !motor->FForceExecute.load(); })) << log();
  // Every run is an empty line, the notice and an empty line.
  EXPECT_NE(log().find(std::string("\r\n\r\n") + kDesligados + "\r\n\r\n"), std::string::npos) << log();
}

TEST_F(LeadTimeTest, AnIntervalThatIsNotATimeEndsTheEngineWithTheErrorInItsLog) {
  // "2h" does not parse as a time. Here the engine stops instead of falling back, and keeps the
  // error both in ErroFinal and in its log.
  auto motor = foundation::IniciarThread<TDBThreadLeadTime>("BASE1", true, nullptr, nullptr, "2h");
  ASSERT_TRUE(esperarAte([&] { return motor->Finished(); }));
  EXPECT_FALSE(motor->ErroFinal().empty());
  EXPECT_NE(log().find("[Execute] Erro: "), std::string::npos) << log();
}

TEST_F(LeadTimeTest, KeepsRunningWhileItsDatabaseIsAwayAndResumesWhenItComesBack) {
  // Connection retries happen every 100 ms, so reconnection shows up well within the waits.
  foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(100));
  auto motor = foundation::IniciarThread<TDBThreadLeadTime>("BASE1", true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperarAte([&] { return log().find("Próxima execução") != std::string::npos; }));

  tirarBanco();
  // A request made while the database is away waits for it (the connection is renewed before a run only).
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return log().find("[CriarConexao] Erro: ") != std::string::npos; })) << log();
  // While the database is away, the forced request produces no run and the thread stays alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(contar(log(), kDesligados), 0) << log();
  EXPECT_FALSE(motor->Finished());

  devolverBanco();
  ASSERT_TRUE(esperarAte([&] { return log().find("[CriarConexao] Conexão restabelecida.") != std::string::npos; }))
      << log();
  // The request made during the outage is kept, so exactly one run follows the reconnection.
  ASSERT_TRUE(esperarAte([&] { return contar(log(), kDesligados) == 1; })) << log();
  EXPECT_FALSE(motor->Finished());
}

// Only the time-of-day part of the value counts, in milliseconds. One day plus one second gives
// 1000. Minus 118 s reads as 118000, and 1 s plus 0.6 ms rounds to 1001.
TEST(LeadTimeTimeOfDay, DifferencesAreReadAsThePlatformDecodesThem) {
  struct Case {
    const char* name;
    TDateTime value;
    long long ms;
  } cases[] = {
      {"zero", 0.0, 0},
      {"two hours", 2.0 / 24, 7200000},
      {"a day and a second wraps", 1.0 + 1.0 / 86400, 1000},
      {"negative 118 s reads as 00:01:58", -118.0 / 86400, 118000},
      {"rounds to the millisecond", 0.6 / 86400000 + 1.0 / 86400, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MilissegundosDoDia(c.value), c.ms);
  }
}

}  // namespace
}  // namespace krx::engines::leadtime
