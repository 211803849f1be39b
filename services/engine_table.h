// The engine table of a database's service set: one row per engine with its slot, the setting that holds
// its interval, its factory and the remote commands that reach it. TServico starts, stops and steers its
// engines only through this table.
//
// Adding an engine (for example DDO):
//   1. engines/ddo/ holds the engine and a CMakeLists.txt with `add_library(engine_ddo ...)`: the library
//      is named engine_<folder>. services/CMakeLists.txt links every engine library that exists, so there
//      is no line to add there (the top CMakeLists.txt already lists the engine folders).
//   2. In engine_table.cpp, include the engine's header and replace the `nullptr` factory of its row with
//      one that starts it, e.g.
//        .fabrica = [](const TArgumentosMotor& a) -> TMotorPtr {
//          return foundation::IniciarThread<engines::ddo::TDBThreadDdo>(a.alias, a.isFactory, true,
//                                                                       a.mensageria, nullptr, a.intervalo);
//        },
//      The row's interval key, default and commands are already there.
//   3. Requests reach the engine through the virtuals of foundation::TDBThread: PedirExecucao (sets
//      FForceExecute), PedirExecucaoPeriodo (override to set FForceExecuteDiario/Semanal/Mensal),
//      PedirReinicio (override to set FResetConsolidateData) and InserirFatoRelevante (override to fill a
//      TFatoRelevante from the text and insert it). They run on the receivers' threads: set flags or hand
//      the request over, never touch the engine's own connection.
//
// A row whose factory is null is an engine that is not built: it is not started and every command aimed at
// it does nothing (a "resetar" row still writes its reset markers, which live in the database).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "foundation/worker_thread.h"

namespace krx::messaging {
class TClientProtocol;
}

namespace krx::services {

/// The eight engine slots of a database, in start and stop order.
enum class EMotor {
  Ddo = 0,
  EstatisticaHistorica,
  Estatisticas,
  FatosRelevantes,
  Indicadores,
  LeadTime,
  Oee,
  Consolidacao,
};
inline constexpr std::size_t kQuantidadeMotores = 8;

using TMotorPtr = foundation::TThreadPtr<foundation::TDBThread>;

/// What the service set hands a factory.
struct TArgumentosMotor {
  const std::string& alias;
  bool isFactory;
  /// Borrowed; may be null.
  messaging::TClientProtocol* mensageria;
  /// The row's interval as read from TINI (empty for a row without an interval key).
  const std::string& intervalo;
};

/// Which receiver a command row belongs to: receiver 1 (the messaging thread's handler) compares "Tipo" and
/// "Acao" exactly; receiver 2 (TServico::NovaMensagem) trimmed and case-insensitively.
enum class EReceptor { Mensageria, Servico };

/// What a command asks of the engine.
enum class EPedido {
  Executar,          ///< PedirExecucao
  ExecutarDiario,    ///< PedirExecucaoPeriodo(Diario)
  ExecutarSemanal,   ///< PedirExecucaoPeriodo(Semanal)
  ExecutarMensal,    ///< PedirExecucaoPeriodo(Mensal)
  Reiniciar,         ///< the row's reset writes (also without engine), then PedirReinicio
  InserirFato,       ///< InserirFatoRelevante with the message's "Mensagem"
};

struct TComando {
  EReceptor receptor;
  std::string_view tipo;
  std::string_view acao;
  EPedido pedido;
};

struct TLinhaMotor {
  EMotor motor;
  /// Engine class name, for the reader.
  std::string_view nome;
  /// The engine's name in metrics and on the status page (its folder under engines/).
  std::string_view rotulo;
  /// TINI key (section "SERVIDOR_COLETOR") of the interval the service set reads for it, and its default;
  /// empty when the engine reads its own intervals.
  std::string_view chaveIntervalo = {};
  std::string_view intervaloPadrao = {};
  /// Starts the engine; null while the engine is not built.
  TMotorPtr (*fabrica)(const TArgumentosMotor&) = nullptr;
  /// The remote commands that reach it, in the order they are tested.
  std::span<const TComando> comandos = {};
  /// "Reiniciar": settings keys that get the reset marker, then statements run, through a connection of
  /// the receiver's own.
  std::span<const std::string_view> chavesReinicio = {};
  std::span<const std::string_view> sqlReinicio = {};
};

/// The table, one row per slot, in slot order.
std::span<const TLinhaMotor> TabelaMotores();
/// The row of a slot.
const TLinhaMotor& LinhaMotor(EMotor motor);

}  // namespace krx::services
