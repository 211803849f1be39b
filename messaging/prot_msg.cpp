// Text forms of TProtMsg and TProClienteDescricao, message codes and the fixed DtUltimaMsg date form.
#include "messaging/prot_msg.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "base/clock.h"

namespace krx::messaging {

namespace {

// The alphabet holds 34 symbols, which is why GerarCodigoMensagem works in base 34.
constexpr std::string_view kAlfabeto = "0123456789ABCDEFGHIJKLMNOPQRSTUVXZ";
constexpr std::size_t kTamanhoMinimoCodigo = 15;

char simboloAleatorio() {
  // Each thread has its own generator, seeded once, so no lock is needed and GerarCodigoMensagem
  // stays thread-safe.
  thread_local std::mt19937_64 gerador{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> dist(0, kAlfabeto.size() - 1);
  return kAlfabeto[dist(gerador)];
}

// Cuts the next field at "|" as the reading rule says: without a separator the field is empty and the
// first character of the remainder goes away.
std::string cortarCampo(std::string_view& resto) {
  const auto pos = resto.find('|');
  if (pos == std::string_view::npos) {
    if (!resto.empty()) resto.remove_prefix(1);
    return {};
  }
  std::string campo(resto.substr(0, pos));
  resto.remove_prefix(pos + 1);
  return campo;
}

int lerInteiro(std::string_view s, int padrao) {
  // A leading "+" is dropped because from_chars does not accept it. The whole text must be digits:
  // "+12" gives 12, while "12a", "" and out-of-range values give padrao.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size() || s.empty()) return padrao;
  return v;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A to Z are folded, so letters outside ASCII compare as raw bytes.
    auto la = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    auto lb = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (la != lb) return false;
  }
  return true;
}

bool lerBooleano(std::string_view s) {
  if (iguaisSemCaixa(s, "true")) return true;
  if (iguaisSemCaixa(s, "false")) return false;
  // Apart from true/false in any case, a whole integer counts: "7" is true, and "0" or "x" is
  // false.
  return lerInteiro(s, 0) != 0;
}

// Reads exactly `digits` digits (or 1..digits when `exact` is false) at the front of s.
bool lerNumero(std::string_view& s, int& out, std::size_t minDigits, std::size_t maxDigits) {
  std::size_t n = 0;
  out = 0;
  // Reads at most maxDigits digits and fails below minDigits without consuming. With min 4 and max
  // 4, "202x" fails, while "20251" takes "2025" and leaves "1".
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') {
    out = out * 10 + (s[n] - '0');
    ++n;
  }
  if (n < minDigits) return false;
  s.remove_prefix(n);
  return true;
}

bool consumir(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string GerarCodigoMensagem() {
  // The value counts days after 41000 in krx::now() units, scaled by 10^9 and truncated; a time
  // before that gives 0.
  const double dias = krx::now() - 41000.0;
  std::int64_t v = dias > 0 ? static_cast<std::int64_t>(std::trunc(dias * 1'000'000'000.0)) : 0;
  std::string digitos;
  // Base-34 digits come out least significant first and are reversed afterwards: v = 35 gives "1",
  // "1", which reverses to "11". That is then padded with random symbols up to 15 characters.
  while (v >= 34) {
    digitos.push_back(kAlfabeto[static_cast<std::size_t>(v % 34)]);
    v /= 34;
  }
  digitos.push_back(kAlfabeto[static_cast<std::size_t>(v)]);
  std::string codigo(digitos.rbegin(), digitos.rend());
  while (codigo.size() < kTamanhoMinimoCodigo) codigo.push_back(simboloAleatorio());
  return codigo;
}

void InicializarProtMsg(TProtMsg& Msg) {
  Msg = TProtMsg{};
  Msg.Versao = "1";
  Msg.ID = GerarCodigoMensagem();
}

std::string ProtMsgToString(const TProtMsg& Msg) {
  try {
    std::string s;
    s.reserve(96 + Msg.ID.size() + Msg.IDOrigem.size() + Msg.IDDestino.size() + Msg.Controle.size() +
              Msg.Tipo.size() + Msg.Acao.size() + Msg.Parametro1.size() + Msg.Parametro2.size() +
              Msg.Parametro3.size() + Msg.Parametro4.size() + Msg.Parametro5.size() + Msg.Mensagem.size());
    // The field order here must match StringToProtMsg exactly; only the body, written last, may
    // itself contain "|".
    for (const std::string* campo : {&Msg.Versao, &Msg.ID, &Msg.IDOrigem, &Msg.IDDestino, &Msg.Controle}) {
      s += *campo;
      s += '|';
    }
    // The flag is written as "1" or "0"; on reading, only exactly "1" counts as true.
    s += Msg.ConfirmacaoEntrega ? "1|" : "0|";
    for (const std::string* campo : {&Msg.Tipo, &Msg.Acao, &Msg.Parametro1, &Msg.Parametro2, &Msg.Parametro3,
                                     &Msg.Parametro4, &Msg.Parametro5}) {
      s += *campo;
      s += '|';
    }
    s += Msg.Mensagem;
    return s;
  } catch (const std::exception&) {
    return {};  // a text that cannot be built is returned empty
  }
}

void StringToProtMsg(TProtMsg& Msg, std::string_view Texto) {
  // Msg is reset first, so a short text leaves the missing fields empty while the version and ID
  // come from InicializarProtMsg, unless they are overwritten.
  InicializarProtMsg(Msg);
  try {
    std::string_view resto = Texto;
    Msg.Versao = cortarCampo(resto);
    Msg.ID = cortarCampo(resto);
    Msg.IDOrigem = cortarCampo(resto);
    Msg.IDDestino = cortarCampo(resto);
    Msg.Controle = cortarCampo(resto);
    Msg.ConfirmacaoEntrega = cortarCampo(resto) == "1";
    Msg.Tipo = cortarCampo(resto);
    Msg.Acao = cortarCampo(resto);
    Msg.Parametro1 = cortarCampo(resto);
    Msg.Parametro2 = cortarCampo(resto);
    Msg.Parametro3 = cortarCampo(resto);
    Msg.Parametro4 = cortarCampo(resto);
    Msg.Parametro5 = cortarCampo(resto);
    // The body is everything after the thirteenth "|", so a body holding "|" survives intact.
    Msg.Mensagem = std::string(resto);
  } catch (const std::exception&) {
    // Reading never fails: the fields read so far are kept.
  }
}

void LimparDescricao(TProClienteDescricao& Descricao) { Descricao = TProClienteDescricao{}; }

std::string ComunicationTypeName(TComunicationType t) {
  switch (t) {
    case TComunicationType::ctParaTodos:
      return "ctParaTodos";
    case TComunicationType::ctMaiorDisponibilidade:
      return "ctMaiorDisponibilidade";
    case TComunicationType::ctApenasPontoAPonto:
      break;
  }
  return "ctApenasPontoAPonto";
}

TComunicationType ComunicationTypeFromName(std::string_view name) {
  if (iguaisSemCaixa(name, "ctParaTodos")) return TComunicationType::ctParaTodos;
  if (iguaisSemCaixa(name, "ctMaiorDisponibilidade")) return TComunicationType::ctMaiorDisponibilidade;
  return TComunicationType::ctApenasPontoAPonto;
}

std::string FormatarDtUltimaMsg(TDateTime value) {
  const auto d = decodeDate(value);
  const auto t = decodeTime(value);
  char buf[40];
  // The seconds and milliseconds are checked together: 12:00:00.500 is not midnight, so it gets
  // the time part, printed without the milliseconds.
  if (t.hour == 0 && t.minute == 0 && t.second == 0 && t.millisecond == 0) {
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
  } else {
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year, t.hour, t.minute,
                  t.second);
  }
  return buf;
}

TDateTime LerDtUltimaMsg(std::string_view text) {
  try {
    std::string_view s = text;
    int dia = 0, mes = 0, ano = 0, hora = 0, minuto = 0, segundo = 0;
    // Day and month take one or two digits, and the year exactly four, so "5/3/2024" is read the
    // same as "05/03/2024".
    if (!lerNumero(s, dia, 1, 2) || !consumir(s, '/') || !lerNumero(s, mes, 1, 2) || !consumir(s, '/') ||
        !lerNumero(s, ano, 4, 4)) {
      return 0.0;
    }
    if (!s.empty()) {
      if (!consumir(s, ' ') || !lerNumero(s, hora, 1, 2) || !consumir(s, ':') || !lerNumero(s, minuto, 2, 2)) {
        return 0.0;
      }
      if (!s.empty() && (!consumir(s, ':') || !lerNumero(s, segundo, 2, 2))) return 0.0;
      // Any text left after the optional seconds makes the whole value unreadable.
      if (!s.empty()) return 0.0;
    }
    const TDateTime data = encodeDate(ano, mes, dia);
    const TDateTime hora_ = encodeTime(hora, minuto, segundo);
    // For a negative day number, the time fraction is subtracted so that it moves away from zero,
    // the same way the day does.
    return data >= 0 ? data + hora_ : data - hora_;
  } catch (const std::exception&) {
    return 0.0;  // an impossible date reads as 0
  }
}

std::string FormatarDataHora(TDateTime value, bool milliseconds) {
  const auto d = decodeDate(value);
  const auto t = decodeTime(value);
  char buf[48];
  if (milliseconds) {
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d.%03d", d.day, d.month, d.year, t.hour, t.minute,
                  t.second, t.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year, t.hour, t.minute,
                  t.second);
  }
  return buf;
}

std::string DescricaoToString(const TProClienteDescricao& D) {
  try {
    std::string s;
    // Twelve text fields come first, then availability, date, mode and the two flags: seventeen
    // fields and sixteen separators. StringToDescricao reads them back in the same order.
    for (const std::string* campo : {&D.Grupo, &D.SubGrupo, &D.Nome, &D.NomeInstancia, &D.ID, &D.Versao,
                                     &D.Descricao, &D.Propriedades, &D.Dominio, &D.Metodos, &D.Eventos,
                                     &D.RouterID}) {
      s += *campo;
      s += '|';
    }
    s += std::to_string(D.Disponibilidade);
    s += '|';
    s += FormatarDtUltimaMsg(D.DtUltimaMsg);
    s += '|';
    s += ComunicationTypeName(D.TipoComunicacao);
    s += '|';
    // The flags are written as "True" or "False"; lerBooleano reads them back in any letter case.
    s += D.ConhecerRotaAoReceberMensagem ? "True|" : "False|";
    s += D.NomeDeInstanciaUnica ? "True" : "False";
    return s;
  } catch (const std::exception&) {
    return {};  // a text that cannot be built is returned empty
  }
}

void StringToDescricao(TProClienteDescricao& D, std::string_view Texto) {
  LimparDescricao(D);
  try {
    std::string_view resto = Texto;
    for (std::string* campo : {&D.Grupo, &D.SubGrupo, &D.Nome, &D.NomeInstancia, &D.ID, &D.Versao, &D.Descricao,
                               &D.Propriedades, &D.Dominio, &D.Metodos, &D.Eventos, &D.RouterID}) {
      *campo = cortarCampo(resto);
    }
    D.Disponibilidade = lerInteiro(cortarCampo(resto), 0);
    D.DtUltimaMsg = LerDtUltimaMsg(cortarCampo(resto));
    D.TipoComunicacao = ComunicationTypeFromName(cortarCampo(resto));
    D.ConhecerRotaAoReceberMensagem = lerBooleano(cortarCampo(resto));
    // The last flag takes the whole remainder, so trailing text such as "False|x" is not a whole
    // integer and reads as false.
    D.NomeDeInstanciaUnica = lerBooleano(resto);
  } catch (const std::exception&) {
    // Reading never fails: the fields read so far are kept.
  }
}

std::string MontarMsgRouterDel(const std::string& Origem, const std::string& Mensagem) {
  TProtMsg msg;
  InicializarProtMsg(msg);
  msg.IDOrigem = Origem;
  // The message is addressed to the router with action "del"; delivery confirmation stays off.
  msg.IDDestino = "ROUTER";
  msg.ConfirmacaoEntrega = false;
  msg.Tipo = "sys.router";
  msg.Acao = "del";
  msg.Mensagem = Mensagem;
  return ProtMsgToString(msg);
}

}  // namespace krx::messaging
