// The OEE engine thread: availability, performance, quality and OEE per company, machine type and machine
// for every day, week and month, each period on its own interval, serialised with the statistics engines of
// the whole process, and the "indicadores" / "toee" notice after every successful period run.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "engines/oee/oee_calc.h"
#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::oee {

class TDBThreadOee final : public foundation::TDBThreadPeriodos {
 public:
  /// Reads the base date ("SERVIDOR_COLETOR"/"DT_BASE_OEE", default 11 January 2021) and the three intervals
  /// (an invalid text runs with the default and says so in the engine log). Throws the connection error when
  /// the database cannot be opened. `pMsgConnection` is borrowed and may be null.
  TDBThreadOee(std::string pConnectionDef, bool pMessagingIntegration, messaging::TClientProtocol* pMsgConnection,
               std::vector<std::string>* pLogMessages);
  ~TDBThreadOee() override;

  static constexpr const char* kChaveIntervaloDiario = "INTERVALO_OEE_DIARIO";
  static constexpr const char* kChaveIntervaloSemanal = "INTERVALO_OEE_SEMANAL";
  static constexpr const char* kChaveIntervaloMensal = "INTERVALO_OEE_MENSAL";
  static constexpr const char* kIntervaloDiarioPadrao = "01:00:00";
  static constexpr const char* kIntervaloSemanalPadrao = "03:00:00";
  static constexpr const char* kIntervaloMensalPadrao = "04:00:00";

  // What the constructor read (constant afterwards; safe to read from any thread).
  TDateTime DtBaseCalculo() const { return FDtBaseCalculo; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  struct Periodo;

  bool ExecutarOeeDiario(std::stop_token stop);
  bool ExecutarOeeSemanal(std::stop_token stop);
  bool ExecutarOeeMensal(std::stop_token stop);
  bool ExecutarPeriodo(Periodo& periodo, std::stop_token stop);
  /// The period's interval as a fraction of a day, read anew from the settings (the schedule reads it at
  /// every pass).
  TDateTime IntervaloAtual(const Periodo& periodo);
  void PublicarOeeAtualizado();

  TDateTime FDtBaseCalculo = 0;

  struct Periodo {
    EPeriodoOee periodo;
    const char* nome;  // "diario", "semanal", "mensal" as the run lines write them
    const char* chaveIntervalo;
    const char* intervaloPadrao;
    std::atomic<bool>* forcar;
    foundation::TIntervalo intervalo = {};  // read at construction
  };
  Periodo diario_;
  Periodo semanal_;
  Periodo mensal_;
};

}  // namespace krx::engines::oee
