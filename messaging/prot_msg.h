// The message record of the messaging network, the description of a connected client (a route), their
// one-line text forms and the codes that name messages and sessions.
#pragma once

#include <string>
#include <string_view>

#include "base/datetime.h"

namespace krx::messaging {

/// Kind of a log line of the messaging client.
enum class TLogType { ltInfo = 0, ltError = 1, ltStatus = 2, ltWarning = 3 };

/// Addressing mode of a client.
enum class TComunicationType { ctApenasPontoAPonto = 0, ctParaTodos = 1, ctMaiorDisponibilidade = 2 };

/// One message of the network. Text form: the fourteen fields joined by "|", body last.
struct TProtMsg {
  std::string Versao;
  std::string ID;
  std::string IDOrigem;
  std::string IDDestino;
  std::string Controle;
  bool ConfirmacaoEntrega = false;
  std::string Tipo;
  std::string Acao;
  std::string Parametro1;
  std::string Parametro2;
  std::string Parametro3;
  std::string Parametro4;
  std::string Parametro5;
  std::string Mensagem;

  bool operator==(const TProtMsg&) const = default;
};

/// Description of one connected client (a route).
struct TProClienteDescricao {
  std::string Grupo;
  std::string SubGrupo;
  std::string Nome;
  std::string NomeInstancia;
  std::string ID;
  std::string Versao;
  std::string Descricao;
  std::string Propriedades;
  std::string Dominio;
  std::string Metodos;
  std::string Eventos;
  std::string RouterID;
  int Disponibilidade = 0;
  TDateTime DtUltimaMsg = 0.0;
  TComunicationType TipoComunicacao = TComunicationType::ctApenasPontoAPonto;
  bool ConhecerRotaAoReceberMensagem = false;
  bool NomeDeInstanciaUnica = false;

  bool operator==(const TProClienteDescricao&) const = default;
};

/// A new code: base-34 digits of the current time (krx::now()) followed by random symbols, at least
/// 15 characters over "0123456789ABCDEFGHIJKLMNOPQRSTUVXZ". Thread-safe.
std::string GerarCodigoMensagem();

/// Versao "1", a new ID, every other text empty, ConfirmacaoEntrega false.
void InicializarProtMsg(TProtMsg& Msg);

std::string ProtMsgToString(const TProtMsg& Msg);
/// Fills Msg from its text form. Never throws; fields 1 to 13 are cut at "|", the body takes the rest.
void StringToProtMsg(TProtMsg& Msg, std::string_view Texto);

void LimparDescricao(TProClienteDescricao& Descricao);
std::string DescricaoToString(const TProClienteDescricao& Descricao);
/// Fills Descricao from its text form. Never throws; unreadable numbers, dates and flags read as 0 / false.
void StringToDescricao(TProClienteDescricao& Descricao, std::string_view Texto);

/// Text of a router "del" message for the client Origem described by Mensagem (the MQTT will message).
std::string MontarMsgRouterDel(const std::string& Origem, const std::string& Mensagem);

/// Value name of a mode ("ctParaTodos"); reading an unknown name gives ctApenasPontoAPonto.
std::string ComunicationTypeName(TComunicationType t);
TComunicationType ComunicationTypeFromName(std::string_view name);

/// Fixed date form of DtUltimaMsg: "dd/mm/yyyy", plus " hh:nn:ss" when the time of day is not zero.
std::string FormatarDtUltimaMsg(TDateTime value);
/// Reads that form (the time part optional, seconds optional); 0 when unreadable.
TDateTime LerDtUltimaMsg(std::string_view text);

/// "dd/mm/yyyy hh:nn:ss" and "dd/mm/yyyy hh:nn:ss.zzz" of a TDateTime (log lines and route listings).
std::string FormatarDataHora(TDateTime value, bool milliseconds = false);

}  // namespace krx::messaging
