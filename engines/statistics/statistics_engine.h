// The periodic-statistics engine thread: three kinds of run (daily, weekly, monthly) with their own
// intervals and request flags, each walking its periods into TKPI. Runs mutually exclusive with the
// historical-statistics and OEE engines of the whole process (the statistics flag).
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "engines/statistics/statistics_calc.h"
#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::statistics {

class TDBThreadEstatisticas final : public foundation::TDBThreadPeriodos {
 public:
  /// Reads the base date ("SERVIDOR_COLETOR"/"DT_BASE_ESTATI", whole day) and the three intervals
  /// ("INTERVALO_ESTA_DIARIO", "INTERVALO_ESTA_SEMANAL", "INTERVALO_ESTA_MENSAL", defaults 01:00:00, 03:00:00,
  /// 04:00:00; a default read is stored in TINI; an invalid text runs with the default and says so in the
  /// engine log). Throws the connection error when the database cannot be opened. `pMsgConnection` is
  /// borrowed and may be null.
  TDBThreadEstatisticas(std::string pConnectionDef, bool pMessagingIntegration,
                        messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages);
  ~TDBThreadEstatisticas() override;

  static constexpr const char* kIntervaloDiarioPadrao = "01:00:00";
  static constexpr const char* kIntervaloSemanalPadrao = "03:00:00";
  static constexpr const char* kIntervaloMensalPadrao = "04:00:00";

  // What the constructor read (constant afterwards; safe to read from any thread).
  TDateTime DtBaseCalculo() const { return FDtBaseCalculo; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  /// One kind of run: its texts, procedure, interval and request flag.
  struct TTipoExecucao {
    const char* cabecalho;  // logged at start, before the "Próxima execução" line
    const char* nome;       // in the lines of a run: "diarias", "Semanais", "Mensais"
    void (TCalculoEstatisticas::*procedimento)(int, TDateTime);
    foundation::TIntervalo intervalo;  // read at construction
    std::atomic<bool>* pedido;
  };
  void Executar(const TTipoExecucao& tipo, std::stop_token stop);

  TDateTime FDtBaseCalculo = 0;
  std::vector<TTipoExecucao> tipos_;             // daily, weekly, monthly
};

}  // namespace krx::engines::statistics
