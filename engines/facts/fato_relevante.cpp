// Text form of a relevant fact.
#include "engines/facts/fato_relevante.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "foundation/dates.h"
#include "foundation/text_helpers.h"

namespace krx::engines::facts {

namespace {

// Number of "|"-separated pieces in the text form: ExportaParaTexto writes exactly this many, and
// ImportaDeTexto needs at least this many.
constexpr std::size_t kCampos = 13;

// Parses the trimmed text as a whole int with std::from_chars. " 42 " gives 42 and "-3" gives -3,
// while "", "4x", "+4" or a value beyond int range throw std::invalid_argument quoting the
// untrimmed text.
int lerInteiro(std::string_view texto) {
  const std::string t = foundation::trim(texto);
  int valor = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), valor);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size()) {
    throw std::invalid_argument("'" + std::string(texto) + "' não é um número inteiro válido");
  }
  return valor;
}

// Reads `digitosMin` to `digitosMax` digits at `pos`.
bool lerParte(std::string_view t, std::size_t& pos, std::size_t digitosMin, std::size_t digitosMax, int& valor) {
  std::size_t n = 0;
  valor = 0;
  while (pos < t.size() && n < digitosMax && t[pos] >= '0' && t[pos] <= '9') {
    valor = valor * 10 + (t[pos] - '0');
    ++pos;
    ++n;
  }
  // Stops at the first non-digit or after digitosMax digits and leaves pos there, so "7/3" gives 7
  // with pos on the "/". Fewer than digitosMin digits fail, as "24" does for a four-digit year.
  return n >= digitosMin;
}

// Consumes exactly one expected character; on a mismatch pos stays put and the && chain in
// LerDataHoraFato stops.
bool esperar(std::string_view t, std::size_t& pos, char c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

void TFatoRelevante::SetIMAGEM(const db::Bytes* pImagem) {
  // A null pointer leaves FIMAGEM as it is, while a pointer to empty bytes clears it.
  if (pImagem != nullptr) FIMAGEM = *pImagem;
}

std::string TextoDataHoraFato(TDateTime data) {
  const TimeParts h = decodeTime(data);
  // Only exactly 00:00:00.000 drops the time part; one millisecond past midnight keeps it.
  // LerDataHoraFato reads the date-only form back as midnight.
  if (h.hour == 0 && h.minute == 0 && h.second == 0 && h.millisecond == 0) {
    return foundation::formatDateTime("dd/mm/yyyy", data);
  }
  return foundation::formatDateTime(foundation::kFmtDataHora, data);
}

TDateTime LerDataHoraFato(std::string_view texto) {
  const std::string t = foundation::trim(texto);
  std::size_t pos = 0;
  int dia = 0, mes = 0, ano = 0, hora = 0, minuto = 0, segundo = 0;
  // Day and month take one or two digits and the year exactly four: "5/3/2024" and "05/03/2024"
  // pass, "05/03/24" fails.
  bool ok = lerParte(t, pos, 1, 2, dia) && esperar(t, pos, '/') && lerParte(t, pos, 1, 2, mes) &&
            esperar(t, pos, '/') && lerParte(t, pos, 4, 4, ano);
  // Anything after the date must be one space, hours, ":" and minutes, then optionally ":" and
  // seconds. "05/03/2024 14:30" gives 14:30:00, while two spaces or a trailing ":" fail.
  if (ok && pos < t.size()) {
    ok = esperar(t, pos, ' ') && lerParte(t, pos, 1, 2, hora) && esperar(t, pos, ':') &&
         lerParte(t, pos, 1, 2, minuto) && (pos == t.size() || (esperar(t, pos, ':') && lerParte(t, pos, 1, 2, segundo)));
  }
  // pos must reach the end, so trailing text such as "05/03/2024 14:30:00x" is refused before
  // encodeDateTime sees any number.
  if (ok && pos == t.size()) {
    try {
      return encodeDateTime(ano, mes, dia, hora, minuto, segundo);
    } catch (const std::invalid_argument&) {
      // impossible calendar date or time: reported below with the text
    }
  }
  throw std::invalid_argument("'" + std::string(texto) + "' não é uma data e hora válida");
}

std::string TFatoRelevante::ExportaParaTexto() const {
  // CONTROLE2 and CONTROLE3 come before CONTROLE1 here, and ImportaDeTexto reads pieces 5, 6 and 7
  // back in the same order.
  const std::string campos[kCampos] = {std::to_string(FCOD_EMPRESA), std::to_string(FCOD_MAQUINA),
                                       FNOME_MAQUINA,
                                       FDESCRICAO,
                                       FCODIGO,
                                       FCONTROLE2,
                                       FCONTROLE3,
                                       FCONTROLE1,
                                       FCONTROLE4,
                                       FCONTROLE5,
                                       TextoDataHoraFato(FDATA_HORA),
                                       FAREA,
                                       std::to_string(FGRAVIDADE)};
  std::string texto;
  for (std::size_t i = 0; i < kCampos; ++i) {
    // A "|" inside any field is written as is, so on import it shifts every later piece by one.
    if (i > 0) texto += '|';
    texto += campos[i];
  }
  return texto;
}

void TFatoRelevante::ImportaDeTexto(std::string_view pTexto) {
  // Splits on every "|" with no quoting: "a||b" gives three pieces with an empty middle one, and
  // an empty text gives one empty piece.
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  while (true) {
    const std::size_t fim = pTexto.find('|', inicio);
    partes.push_back(pTexto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  if (partes.size() < kCampos) return;

  // Parse first, assign after: a malformed number or date leaves the object as it was.
  const int empresa = lerInteiro(partes[0]);
  const int maquina = lerInteiro(partes[1]);
  const TDateTime dataHora = LerDataHoraFato(partes[10]);
  const int gravidade = lerInteiro(partes[12]);

  FCOD_EMPRESA = empresa;
  FCOD_MAQUINA = maquina;
  FNOME_MAQUINA = partes[2];
  FDESCRICAO = partes[3];
  FCODIGO = partes[4];
  FCONTROLE2 = partes[5];
  FCONTROLE3 = partes[6];
  FCONTROLE1 = partes[7];
  FCONTROLE4 = partes[8];
  FCONTROLE5 = partes[9];
  FDATA_HORA = dataHora;
  FAREA = partes[11];
  FGRAVIDADE = gravidade;
}

}  // namespace krx::engines::facts
