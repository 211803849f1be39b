// A relevant fact (shop-floor alert) as one object, with the "|"-joined text form in which other programs
// send facts to be stored.
#pragma once

#include <string>
#include <string_view>

#include "base/datetime.h"
#include "db/value.h"

namespace krx::engines::facts {

/// One row of TFATOS_RELEVANTES. A value type; owns its picture.
class TFatoRelevante {
 public:
  int FCOD_EMPRESA = 0;
  int FCOD_MAQUINA = 0;  // machine code, or the machine type code for machine-type facts
  std::string FNOME_MAQUINA;
  std::string FDESCRICAO;
  std::string FCODIGO;
  std::string FCONTROLE2;
  std::string FCONTROLE3;
  std::string FCONTROLE1;  // detected facts: the fact type code as decimal text
  std::string FCONTROLE4;
  std::string FCONTROLE5;
  TDateTime FDATA_HORA = 0.0;
  std::string FAREA;
  int FGRAVIDADE = 0;

  /// The picture's bytes in their own format; empty when the fact has none.
  const db::Bytes& IMAGEM() const { return FIMAGEM; }
  /// Copies the given picture; null keeps the current one.
  void SetIMAGEM(const db::Bytes* pImagem);

  /// The 13 fields joined by "|": COD_EMPRESA, COD_MAQUINA, NOME_MAQUINA, DESCRICAO, CODIGO, CONTROLE2,
  /// CONTROLE3, CONTROLE1, CONTROLE4, CONTROLE5, DATA_HORA ("dd/mm/yyyy hh:nn:ss", or "dd/mm/yyyy" at
  /// exactly midnight), AREA, GRAVIDADE. Nothing is escaped; the picture is not part of the text.
  std::string ExportaParaTexto() const;
  /// Reads that form. With 12 pieces or fewer nothing changes. Otherwise the first 13 pieces are taken;
  /// a whole number or date that does not parse throws std::invalid_argument, and then nothing changes.
  void ImportaDeTexto(std::string_view pTexto);

 private:
  db::Bytes FIMAGEM;
};

/// "dd/mm/yyyy hh:nn:ss", the time left out at exactly midnight.
std::string TextoDataHoraFato(TDateTime data);
/// Reads "dd/mm/yyyy" or "dd/mm/yyyy hh:nn:ss" (blanks around the text allowed, nothing else).
/// Throws std::invalid_argument naming the text.
TDateTime LerDataHoraFato(std::string_view texto);

}  // namespace krx::engines::facts
