// The rows of the engine table.
#include "services/engine_table.h"

#include "engines/consolidation/consolidation_engine.h"
#include "engines/ddo/ddo_engine.h"
#include "engines/facts/fatos_engine.h"
#include "engines/historical_statistics/historical_statistics_engine.h"
#include "engines/indicators/indicators_engine.h"
#include "engines/leadtime/leadtime_engine.h"
#include "engines/oee/oee_engine.h"
#include "engines/statistics/statistics_engine.h"

namespace krx::services {

namespace {

using foundation::IniciarThread;
using enum EReceptor;
using enum EPedido;

// ---------------------------------------------------------------------------------------------------------
// DDO

constexpr TComando kComandosDdo[] = {
    {Mensageria, "supervisor.servicos", "ddo.recalcular", Executar},
    {Mensageria, "apontamento", "ddo.recalcular", Executar},
    {Mensageria, "indicadores", "indicadores.recalcular", Executar},
    {Mensageria, "supervisor.maquina", "finalizar.processo", Executar},
    {Mensageria, "supervisor.maquina", "reabrir.processo", Executar},
    {Servico, "ddo", "executar", Executar},
};

// Each factory passes the service set's arguments, plus literals such as true and nullptr, to
// IniciarThread in the order of that engine type's parameters. A change to an engine's parameters
// must be matched in its factory.
TMotorPtr criarDdo(const TArgumentosMotor& a) {
  return IniciarThread<engines::ddo::TDBThreadDdo>(a.alias, a.isFactory, true, a.mensageria, nullptr, a.intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// Historical statistics

constexpr TComando kComandosEstatisticaHistorica[] = {
    {Servico, "estatisticas.historicas", "executar", Executar},
    {Servico, "estatisticas.historicas", "resetar", Reiniciar},
};
// Settings keys that a "resetar" command stamps with the reset marker before the engine is asked
// to restart. Pedir writes them even when this engine's slot is empty.
constexpr std::string_view kChavesEstatisticaHistorica[] = {
    "DT_ULT_CALC_ESTATISTICA_HIST", "DT_ULT_CALC_TEMPO_MEDIO_DIARIO", "DT_ULT_CALC_TEMPO_MEDIO_SEMANAL",
    "DT_ULT_CALC_TEMPO_MEDIO_MENSAL"};

// Receives neither the messaging client nor the factory flag. Its interval is read under
// INTERVALO_INDI, the key it shares with the indicators row.
TMotorPtr criarEstatisticaHistorica(const TArgumentosMotor& a) {
  return IniciarThread<engines::historical_statistics::TDBThreadEstatisticaHistorica>(a.alias, nullptr, a.intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// Periodic statistics

constexpr TComando kComandosEstatisticas[] = {
    {Mensageria, "indicadores", "indicadores.recalcular", Executar},
    {Servico, "estatisticas", "executar.diario", ExecutarDiario},
    {Servico, "estatisticas", "executar.semanal", ExecutarSemanal},
    {Servico, "estatisticas", "executar.mensal", ExecutarMensal},
    {Servico, "estatisticas", "resetar", Reiniciar},
};

// Takes no interval. This row has no chaveIntervalo, so a.intervalo would be empty anyway, and the
// row's comment says the engine reads its own intervals.
TMotorPtr criarEstatisticas(const TArgumentosMotor& a) {
  // "indicadores.recalcular" from messaging also appears in the DDO and indicators rows. The
  // receivers test every row without stopping at the first match, so that one message reaches all
  // three engines.
  return IniciarThread<engines::statistics::TDBThreadEstatisticas>(a.alias, true, a.mensageria, nullptr);
}
// Daily, weekly and monthly markers, written in this order by a "resetar" command.
constexpr std::string_view kChavesEstatisticas[] = {
    "DT_ULT_CALC_ESTATISTICA_DIARIO", "DT_ULT_CALC_ESTATISTICA_SEMANAL", "DT_ULT_CALC_ESTATISTICA_MENSAL"};

// ---------------------------------------------------------------------------------------------------------
// Relevant facts

constexpr TComando kComandosFatosRelevantes[] = {
    {Mensageria, "fatos.relevantes", "InserirFatoRelevante", InserirFato},
    {Servico, "fatos.relevantes", "executar", Executar},
};

// The alias is passed twice, first and last, along with the row's interval and the messaging
// client.
TMotorPtr criarFatosRelevantes(const TArgumentosMotor& a) {
  // This engine alone accepts the InserirFato request, through the "InserirFatoRelevante"
  // messaging command; the message's body reaches it as text.
  return IniciarThread<engines::facts::TDBThreadFatosRelevantes>(a.alias, a.intervalo, nullptr, a.mensageria, true,
                                                                 a.alias);
}

// ---------------------------------------------------------------------------------------------------------
// Order indicators

constexpr TComando kComandosIndicadores[] = {
    {Mensageria, "apontamento.servico", "procprod.incluir", Executar},
    {Mensageria, "indicadores", "indicadores.recalcular", Executar},
    {Servico, "indicadores", "executar", Executar},
    {Servico, "indicadores", "resetar", Reiniciar},
};
// Statements a "resetar" command runs for the indicators, on a connection of the receiver's own.
// Each sets PCP_DT_ULT_ATU_INDICADOR to null on every row of three tables. This row has no marker
// keys, so only these statements run.
constexpr std::string_view kSqlReinicioIndicadores[] = {
    "update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null",
    "update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = null",
    "update TKPI_PRO_PRO set PCP_DT_ULT_ATU_INDICADOR = null",
};

// Built like DDO: factory flag, true, the messaging client, nullptr and the interval.
TMotorPtr criarIndicadores(const TArgumentosMotor& a) {
  return IniciarThread<engines::indicators::TDBThreadIndicadores>(a.alias, a.isFactory, true, a.mensageria, nullptr,
                                                                  a.intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// Lead time (no remote command reaches it)

TMotorPtr criarLeadTime(const TArgumentosMotor& a) {
  // This row has no command span, so neither receiver can reach this engine.
  return IniciarThread<engines::leadtime::TDBThreadLeadTime>(a.alias, true, a.mensageria, nullptr, a.intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// OEE

constexpr TComando kComandosOee[] = {
    {Servico, "oee", "executar.diario", ExecutarDiario},
    {Servico, "oee", "executar.semanal", ExecutarSemanal},
    {Servico, "oee", "executar.mensal", ExecutarMensal},
    {Servico, "oee", "resetar", Reiniciar},
};
// Nine markers: company, service type and machine, each daily, weekly and monthly, written in this
// order on "resetar".
constexpr std::string_view kChavesOee[] = {
    "DT_ULT_CALC_OEE_EMPRESA_DIARIO",     "DT_ULT_CALC_OEE_EMPRESA_SEMANAL",    "DT_ULT_CALC_OEE_EMPRESA_MENSAL",
    "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO",  "DT_ULT_CALC_OEE_TP_SERVICO_SEMANAL", "DT_ULT_CALC_OEE_TP_SERVICO_MENSAL",
    "DT_ULT_CALC_OEE_MAQUINA_DIARIO",     "DT_ULT_CALC_OEE_MAQUINA_SEMANAL",    "DT_ULT_CALC_OEE_MAQUINA_MENSAL"};

// Gets no interval, since the row has no chaveIntervalo, and only the service receiver's commands
// reach it.
TMotorPtr criarOee(const TArgumentosMotor& a) {
  // Unlike the statistics factory, this one takes no explicit interval argument.
  return IniciarThread<engines::oee::TDBThreadOee>(a.alias, true, a.mensageria, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Consolidation

constexpr TComando kComandosConsolidacao[] = {
    {Servico, "consolidacao", "executar", Executar},
    {Servico, "consolidacao", "resetar", Reiniciar},
};

// Passes false in the position where most other factories pass true, and passes no messaging
// client.
TMotorPtr criarConsolidacao(const TArgumentosMotor& a) {
  // Its interval comes from INTERVALO_CONS, whose default is twelve hours rather than the two used
  // by most other rows.
  return IniciarThread<engines::consolidation::TDBThreadConsolidate>(a.alias, false, nullptr, a.intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// The table. Each engine fills in its own factory (see engine_table.h); the rows stay apart so that they
// change independently.

const TLinhaMotor kTabela[] = {
    {
        .motor = EMotor::Ddo,
        .nome = "TDBThreadDdo",
        .rotulo = "ddo",
        .chaveIntervalo = "INTERVALO_DDO",
        .intervaloPadrao = "02:00:00",
        .fabrica = criarDdo,
        .comandos = kComandosDdo,
    },

    {
        .motor = EMotor::EstatisticaHistorica,
        .nome = "TDBThreadEstatisticaHistorica",
        .rotulo = "historical_statistics",
        .chaveIntervalo = "INTERVALO_INDI",  // the indicators' interval
        .intervaloPadrao = "02:00:00",
        .fabrica = criarEstatisticaHistorica,
        .comandos = kComandosEstatisticaHistorica,
        .chavesReinicio = kChavesEstatisticaHistorica,
    },

    {
        .motor = EMotor::Estatisticas,
        .nome = "TDBThreadEstatisticas",
        .rotulo = "statistics",
        .fabrica = criarEstatisticas,  // reads its own intervals
        .comandos = kComandosEstatisticas,
        .chavesReinicio = kChavesEstatisticas,
    },

    {
        .motor = EMotor::FatosRelevantes,
        .nome = "TDBThreadFatosRelevantes",
        .rotulo = "facts",
        .chaveIntervalo = "INTERVALO_FATO",
        .intervaloPadrao = "00:10:00",
        .fabrica = criarFatosRelevantes,
        .comandos = kComandosFatosRelevantes,
    },

    {
        .motor = EMotor::Indicadores,
        .nome = "TDBThreadIndicadores",
        .rotulo = "indicators",
        .chaveIntervalo = "INTERVALO_INDI",
        .intervaloPadrao = "02:00:00",
        .fabrica = criarIndicadores,
        .comandos = kComandosIndicadores,
        .sqlReinicio = kSqlReinicioIndicadores,
    },

    {
        .motor = EMotor::LeadTime,
        .nome = "TDBThreadLeadTime",
        .rotulo = "leadtime",
        .chaveIntervalo = "INTERVALO_LEADTIME",
        .intervaloPadrao = "02:00:00",
        .fabrica = criarLeadTime,
    },

    {
        .motor = EMotor::Oee,
        .nome = "TDBThreadOee",
        .rotulo = "oee",
        .fabrica = criarOee,
        .comandos = kComandosOee,
        .chavesReinicio = kChavesOee,
    },

    {
        .motor = EMotor::Consolidacao,
        .nome = "TDBThreadConsolidate",
        .rotulo = "consolidation",
        .chaveIntervalo = "INTERVALO_CONS",
        .intervaloPadrao = "12:00:00",
        .fabrica = criarConsolidacao,
        .comandos = kComandosConsolidacao,
    },
};

// Guarantees exactly one row per slot. LinhaMotor indexes the array by the enum's value, so rows
// must also stay in EMotor order; the assert checks only the count.
static_assert(std::size(kTabela) == kQuantidadeMotores);

}  // namespace

// Slot order is also the order in which TServico starts and stops engines and tests commands.
std::span<const TLinhaMotor> TabelaMotores() { return kTabela; }

// No bounds check: relies on the assert above and on rows kept in enum order. EMotor::Oee is 6 and
// so selects the seventh row.
const TLinhaMotor& LinhaMotor(EMotor motor) { return kTabela[static_cast<std::size_t>(motor)]; }

}  // namespace krx::services
