// Order and process lookups: single facts about work orders (TOS), order items (TOS_AUX), process steps
// (TPRO_PRO), bookings (TCTRL_PH closed, TAPONTA_ABERTO open), machines and machine types, the DDO
// information texts of the KPI tables and the item-predecessor table. Each function works only through the
// connection passed in and keeps no state; server errors propagate (reads wrapped by SelectSql).
//
// A date of -1.0 means "no date found", a machine code of -1 "no machine found". The codes are bound as
// parameters; process codes, and every key of the booking and finalization lookups, as text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/datetime.h"

namespace krx::db {
class Connection;
}

namespace krx::foundation {

// Lists and simple lookups.

/// The pieces of the text between ';' that are whole numbers, in order ("3;x;;12" gives 3, 12).
std::vector<int> ObterListaInteiros(std::string_view texto);
int ObterCodigoOsAuxPorTarefa(db::Connection& conn, int codEmpresa, int codOs, int indiceTarefa);
std::string ObterNomeTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina);
std::string ObterNomeMaquina(db::Connection& conn, int codEmpresa, int codMaquina);
bool ExisteKpiMaquina(db::Connection& conn, int codEmpresa, int codMaquina);
bool ExisteKpiTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina);
/// Inserts the KPI row of the machine / machine type when missing.
void GarantirKpiMaquina(db::Connection& conn, int codEmpresa, int codMaquina);
void GarantirKpiTipoMaquina(db::Connection& conn, int codEmpresa, int codTpMaquina);
bool ObterDdoCalculaAutoCfgFila(db::Connection& conn, int codEmpresa);

/// Factor of the normal distribution for a DDO confidence level 0..7; 2.0 for any other level.
double FatorNivelConfianca(long long nivel);
/// DDO confidence settings of a company. NivelConfianca starts at 2.0 and TipoTempoAtravessamento at 1;
/// without a TCFG_SER row the two flags keep the values they had.
void ObterCfgNivelConfianca(db::Connection& conn, int codEmpresa, double& NivelConfianca,
                            bool& CalcularAutoNivelConfianca, bool& CalcularAutoHorasFila,
                            int& TipoTempoAtravessamento);
/// True when the process runs on an active outsourced machine type.
bool ProcessoServicoTerceiro(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                             std::string_view codProcesso);

// DDO information texts. `tipoCampoBlob` = 1 wraps the text values in convert(varbinary(max), ...).

void LimparInformacoesDdoProcessos(db::Connection& conn);
/// Without `sobrescrever` only an empty text is filled.
void GravarInformacaoDdoProcesso(db::Connection& conn, int tipoCampoBlob, int codEmpresa, int codOs,
                                 int codOsAux, std::string_view codProcesso, std::string_view info,
                                 bool sobrescrever);
void LimparInformacoesDdoOs(db::Connection& conn, int tipoCampoBlob);
/// Writes the item's text (or "Ordem de serviço concluída" for an item at 100 % or more) and its problem
/// flag. Without `sobrescrever` an item whose text is not empty is not touched at all.
void GravarInformacaoDdoOs(db::Connection& conn, int tipoCampoBlob, int codEmpresa, int codOs, int codOsAux,
                           std::string_view info, bool comProblema, bool sobrescrever);

// Item predecessors (TLISTA_TAREFA_PREDECESSORAS).

void LimparTarefasPredecessoras(db::Connection& conn);
bool ExisteTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                              int codOsAuxPredecessora);
void InserirTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               int codOsAuxPredecessora);
/// Stores the pair once.
void RegistrarTarefaPredecessora(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                 int codOsAuxPredecessora);

// Bookings and process dates of one process (company, order, item, process code).

/// Process ends already read, for a caller that asks for the same process again while nothing they depend on
/// changes (one order of an indicators run: a process's end is read for it and again as the release of the
/// next process). Empty it whenever bookings or finalizations may have changed. One thread.
struct MemoriaProcessos {
  using Chave = std::tuple<int, int, int, std::string>;  // company, order, item, process
  struct Fim {
    TDateTime data;
    std::string nomeMaquina;
    int codMaquina;
  };
  std::map<Chave, TDateTime, std::less<>> datasFim;                                // ObterDataFimProcesso
  std::map<std::tuple<int, int, int, std::string, bool>, Fim, std::less<>> fins;  // ObterFimProcesso

  void Limpar() {
    datasFim.clear();
    fins.clear();
  }
};

/// Hours of the open production bookings (stops excluded) until now; 0 when negative.
double ObterHorasApontamentoAberto(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                   std::string_view codProcesso);
/// Hours of the closed production bookings (stops excluded); 0 when negative.
double ObterHorasApontadas(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                           std::string_view codProcesso);
/// The finalization moment; true when it lies after 1970-01-01.
bool ObterDataFinalizacaoProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                  std::string_view codProcesso, TDateTime& Data);
/// True when any booking (stops included) is open; Data = now in every case.
bool ExisteApontamentoAberto(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                             std::string_view codProcesso, TDateTime& Data);
/// End of the latest closed booking; false without bookings.
bool ObterUltimoFimApontamento(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               std::string_view codProcesso, TDateTime& Data);
/// Finalization date, else now while a booking is open, else the end of the last booking, else -1.0.
/// With `memoria` a process already read there is not read again.
TDateTime ObterDataFimProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                               std::string_view codProcesso, MemoriaProcessos* memoria = nullptr);
/// The machine of the latest closed booking (0 and empty without bookings).
void ObterUltimaMaquinaApontada(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, int& CodMaquina, std::string& NomeMaquina);
/// The code of the previous process of the item (highest SEQ below this one, processes not sent to
/// planning skipped); empty when none. Errors are re-raised as "Erro ao obter código do processo anterior
/// (Serviço: "<os>", OS: "<item>", Processo: "<process>")" + CR + the error text.
std::string ObterCodigoProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                        std::string_view codProcesso);
/// End of a process and the machine it ran on (outsourced: 23:59:59.999 of the finalization day, no machine).
/// With `memoria` a process already read there is not read again.
void ObterFimProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux, std::string_view codProcesso,
                      bool servicoTerceiro, TDateTime& Data, std::string& NomeMaquina, int& CodMaquina,
                      MemoriaProcessos* memoria = nullptr);
/// From when the process could start, and the machine that released it. With `memoria` the end of a
/// previous process already read there is not read again.
void ObterDataLiberacaoProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, TDateTime& Data, std::string& NomeMaquina,
                                int& CodMaquina, MemoriaProcessos* memoria = nullptr);
/// Times of the previous process: set-up (time of day; -1.0 without a previous process), booked hours,
/// estimated hours per piece and total hours.
void ObterTemposProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                 std::string_view codProcesso, TDateTime& TempoSetup, double& HorasRealizadas,
                                 double& HorasEstimadasUni, double& TotalHoras);
/// Machine type of the previous process (0 and empty without one).
void ObterTipoMaquinaProcessoAnterior(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                      std::string_view codProcesso, std::string& CodProcessoAnterior,
                                      int& CodTpMaquina, std::string& NomeTpMaquina);
/// Hours the process has been waiting since its release until `dataReferencia` (now when < 1000);
/// 0 without a release date or when negative.
double ObterHorasEsperaProcesso(db::Connection& conn, int codEmpresa, int codOs, int codOsAux,
                                std::string_view codProcesso, TDateTime dataReferencia);

/// "first" when the driver identifier is "FB", else "top": the keyword of a one-row select. The first form
/// takes the driver of the connection's definition.
std::string PalavraPrimeiraLinha(const db::Connection& conn);
std::string PalavraPrimeiraLinha(std::string_view driverId);

}  // namespace krx::foundation
