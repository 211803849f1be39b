// Fixture of the engine tests: a production database registered as connection definition "BASE1" in a
// folder of its own (so a test can take the database away), the engine logs in a temporary folder, the
// event thread running the log writes, and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/log_dispatch.h"
#include "foundation/worker_thread.h"
#include "base/event_loop.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ConnectionDefinitions::instance().clearForTesting();
    foundation::setLogFolder(pasta_ / "Log");
    loop_.start();
    foundation::setLogEventLoop(&loop_);
    pastaDados_ = pasta_ / "dados";
    criarBancoProducao(pastaDados_ / "BASE1.db");
    db::ConnectionDefinitions::instance().addIfAbsent(db::ConnectionDefinition(
        "BASE1", {{"DriverID", "SQLite"}, {"Database", (pastaDados_ / "BASE1.db").string()}}));
    agora_ = encodeDateTime(2024, 1, 31, 10, 0, 0);
    setClock([this] { return agora_.load(); });
  }

  void TearDown() override {
    setClock({});
    foundation::setLogEventLoop(nullptr);
    loop_.stop();
    foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::seconds(10));
    db::ConnectionDefinitions::instance().clearForTesting();
  }

  /// The engine log of a name stem on the day of the test clock.
  std::string logMotor(const std::string& nomeArquivo) const {
    return lerArquivo(pasta_ / "Log" / (nomeArquivo + foundation::formatDateTime("yyyymmdd", agora_.load()) + ".txt"));
  }

  /// Takes the database folder away (the file cannot be opened any more) and brings it back.
  void tirarBanco() { std::filesystem::rename(pastaDados_, pasta_ / "dados.fora"); }
  void devolverBanco() { std::filesystem::rename(pasta_ / "dados.fora", pastaDados_); }

  PastaTemporaria pasta_;
  std::filesystem::path pastaDados_;
  base::EventLoop loop_;
  std::atomic<TDateTime> agora_{0.0};
};

}  // namespace krx::testing
