// Plain data types shared by the lookups and the engines: an operation of an order item, a machine's
// weekly shift calendar, the DDO configuration of a company and two small enumerations.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "db/value.h"

namespace krx::db {
class Query;
}

namespace krx::foundation {

/// Generation of the production database schema; the lookup ObterTipoSistema always answers tsPMD5.
enum class ETipoSistema { tsPMD4, tsPMD5 };

/// An interval outside / inside the machine's shift.
enum class ETipoTurnoMaquina { wsForaDoTurno, wsDentroDoTurno };

/// One interval of a machine's day. FInicio = FFim (zero length) is valid.
struct TTurnoMaquinaIntervalo {
  int FDiaSemana = 0;        // 1 = Sunday ... 7 = Saturday
  TDateTime FInicio = 0.0;   // time of day
  TDateTime FFim = 0.0;      // time of day
  ETipoTurnoMaquina FTipoTurnoMaquina = ETipoTurnoMaquina::wsForaDoTurno;
};

/// The shift calendar of one sensorised machine. Owns its intervals.
struct TTurnoMaquina {
  std::string FId;           // sensor identifier (TSENSOR.IDKRX)
  int FCodigo = 0;           // shift calendar code (TTURNOMQ.CODIGO)
  std::string FDescricao;
  std::vector<TTurnoMaquinaIntervalo> FIntervalos;  // weekday order, time order within a day
};

/// An owning list of machines.
using TListaTurnoMaquina = std::vector<TTurnoMaquina>;

/// DDO configuration of a company (from TCFG_SER).
struct RCfgServico {
  bool DDO_ATIVO = false;
  int DDO_OTIMIZAR_COM_QNTS_OP = 0;
  int DDO_METODO_DISTR_OP = 0;
  bool DDO_AGRUPAR_OS = false;
  std::string DDO_AGRUPAR_OS_CAMPO;
  int DDO_TP_TEMPO_ATRAVESSA = 0;
  bool DDO_UTILIZAR_TRANSF_LOTE = false;
  bool DDO_TRAVAR_TAREFAS_INI = false;
  bool DDO_CONSID_DT_ENTREGA_MAT = false;
  bool DDO_IGNORA_MAT_CANCEL_COM = false;
};

/// One operation (process step) of an order item, as planned and booked. A value type; FOBS_OPERACAO owns
/// its bytes. Each field has a property of the same name without the leading F (see Propriedades()).
struct TOperacao {
  std::string FSUBTITULO;
  int FCOD_EMPRESA = 0;
  TDateTime FAPONTAMENTO_DATA_FIM = 0.0;
  std::string FTITULO;
  int FSEQUENCIA = 0;
  int FCOD_OS = 0;
  int FCOD_MAQUINA = 0;
  std::string FNOME_MAQUINA;
  std::string FMASCARA_INSPECAO;
  std::string FCOD_OPERACAO;
  std::string FNOME_OPERACAO;
  int FDEFINIDO_MANUALMENTE = 0;
  TDateTime FAPONTAMENTO_DATA_INI = 0.0;
  int FCOD_OS_AUX = 0;
  std::string FTIPO_SERVICO;
  int FCOD_MASCARA_INSPECAO = 0;
  int FSEQ_OPERACAO = 0;
  double FQTDE_PECAS = 0.0;
  db::Bytes FOBS_OPERACAO;
  std::string FCOD_OS_COMPLETO;
  int FCOD_TP_SERVICO = 0;
  std::string FN_DESENHO;
  std::string FCOD_INTERNO_PRODUTO;
  std::string FCOD_ORCAMENTOS;
  std::string FCOD_PECAS;
  int FCODIGO = 0;
  double FTOTAL_HRS = 0.0;
  TDateTime FTEMPO_SETUP = 0.0;
  double FHR_ESTIMADAS_UNI = 0.0;
  int FCOD_MAQ_PP_ANTERIOR = 0;
  std::string FNOME_MAQ_PP_ANTERIOR;
  TDateTime FDT_CONCLU_PP_ANTERIOR = 0.0;
  TDateTime FDT_PREV_CON_OP_ABERTO = 0.0;
  double FTEMPO_TAKT_TP_SERVICO = 0.0;
  TDateTime FDT_TERMINO_PREVISTO = 0.0;
  TDateTime FDT_INCIO_PREVISTO = 0.0;
  TDateTime FDT_PRIMEIRO_APONT = 0.0;
  std::string FREVISAO_DESENHO;
  std::string FPOSICAO_DESENHO;
  std::string FCOD_PROXIMA_OPERACAO;
  TDateTime FTEMPO_SETUP_TIME = 0.0;
  std::string FESTIMATIVA_TIME_UNI;
  std::string FTOTAL_HRS_TIME;

  enum class TipoPropriedade { Texto, Inteiro, Real, DataHora, Bytes };
  using Membro = std::variant<std::string TOperacao::*, int TOperacao::*, double TOperacao::*,
                              db::Bytes TOperacao::*>;
  struct Propriedade {
    std::string_view Nome;  // property name (field name without F)
    TipoPropriedade Tipo;
    Membro Campo;
  };
  static constexpr std::size_t kNumPropriedades = 43;

  /// The published properties in their declared order (the order of serialisation).
  static const std::array<Propriedade, kNumPropriedades>& Propriedades();
  /// The property of that name (case-insensitive), or null.
  static const Propriedade* PropriedadePorNome(std::string_view nome);

  /// The value of a property as a database value (DataHora as a date, Bytes as bytes).
  db::Value Valor(const Propriedade& p) const;
  /// Sets a property from a database value read by field (null reads as 0, "" or 0.0).
  void DefinirValor(const Propriedade& p, const db::Value& v);
  /// Sets every property whose column (same name) the current row of the query holds; other properties
  /// are left as they are.
  void PreencherDaConsulta(const db::Query& q);
};

}  // namespace krx::foundation
