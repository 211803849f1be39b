// The text form of a relevant fact: export, strict import, short and malformed texts, and the picture.
#include "engines/facts/fato_relevante.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace krx::engines::facts {
namespace {

// Every field gets a distinct value, so a field exported in the wrong slot shows up in the
// expected text. The time carries seconds so the full date-time form is exercised.
TFatoRelevante exemplo() {
  TFatoRelevante f;
  f.FCOD_EMPRESA = 1;
  f.FCOD_MAQUINA = 100;
  f.FNOME_MAQUINA = "TORNO 1";
  f.FDESCRICAO = "Máq: TORNO 1 parada";
  f.FCODIGO = "ABC";
  f.FCONTROLE2 = "c2";
  f.FCONTROLE3 = "c3";
  f.FCONTROLE1 = "4";
  f.FCONTROLE4 = "c4";
  f.FCONTROLE5 = "c5";
  f.FDATA_HORA = encodeDateTime(2024, 3, 5, 9, 30, 15);
  f.FAREA = "Produção";
  f.FGRAVIDADE = 5;
  return f;
}

// The millisecond comparison catches time differences below a second, which the text form cannot
// show.
void esperarIgual(const TFatoRelevante& a, const TFatoRelevante& b) {
  EXPECT_EQ(a.ExportaParaTexto(), b.ExportaParaTexto());
  EXPECT_EQ(toMilliseconds(a.FDATA_HORA), toMilliseconds(b.FDATA_HORA));
}

TEST(FatoRelevante, TextoDeTrezeCampos) {
  const TFatoRelevante f = exemplo();
  // The thirteen fields go out in this order: company, machine, machine name, description, code,
  // CONTROLE2, CONTROLE3, CONTROLE1, CONTROLE4, CONTROLE5, date-time, area, severity. CONTROLE1
  // sits eighth, not sixth.
  EXPECT_EQ(f.ExportaParaTexto(), "1|100|TORNO 1|Máq: TORNO 1 parada|ABC|c2|c3|4|c4|c5|05/03/2024 09:30:15|Produção|5");
  TFatoRelevante lido;
  lido.ImportaDeTexto(f.ExportaParaTexto());
  esperarIgual(lido, f);
  EXPECT_EQ(lido.FCONTROLE1, "4");
  EXPECT_EQ(lido.FAREA, "Produção");

  TFatoRelevante meiaNoite = exemplo();
  // A time of exactly midnight exports as the bare date and imports back to the same midnight
  // value.
  meiaNoite.FDATA_HORA = encodeDate(2024, 3, 5);
  EXPECT_EQ(meiaNoite.ExportaParaTexto(), "1|100|TORNO 1|Máq: TORNO 1 parada|ABC|c2|c3|4|c4|c5|05/03/2024|Produção|5");
  TFatoRelevante lidoMeiaNoite;
  lidoMeiaNoite.ImportaDeTexto(meiaNoite.ExportaParaTexto());
  EXPECT_EQ(lidoMeiaNoite.FDATA_HORA, encodeDate(2024, 3, 5));
}

// Each case imports into a fresh example fact. If lanca is set, the import must throw
// std::invalid_argument. If muda is set, the fact must afterwards hold the text's values (company
// 2, machine 7, severity 5, 10:00:00). Otherwise it must still equal the example, so a rejected
// text changes no field.
TEST(FatoRelevante, TextosCurtosEMalFormados) {
  struct Case {
    const char* name;
    const char* texto;
    bool lanca;
    bool muda;
  } cases[] = {
      {"12 pieces leave the object unchanged", "2|7|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A", false, false},
      {"empty text", "", false, false},
      {"COD_EMPRESA not a whole number", "x1|7|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A|5", true, false},
      {"COD_MAQUINA with trailing text", "2|7a|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A|5", true, false},
      {"GRAVIDADE empty", "2|7|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A|", true, false},
      {"impossible date", "2|7|M|D|X|a|b|1|c|d|31/02/2024 10:00:00|A|5", true, false},
      {"date in another format", "2|7|M|D|X|a|b|1|c|d|2024-03-05 10:00:00|A|5", true, false},
      {"time without seconds", "2|7|M|D|X|a|b|1|c|d|05/03/2024 10:00|A|5", false, true},
      {"14 pieces: the first 13 taken", "2|7|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A|5|extra", false, true},
      {"a '|' inside a field shifts the rest", "2|7|M|D|X|a|b|1|c|d|05/03/2024 10:00:00|A|B|5", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFatoRelevante f = exemplo();
    if (c.lanca) {
      EXPECT_THROW(f.ImportaDeTexto(c.texto), std::invalid_argument);
    } else {
      f.ImportaDeTexto(c.texto);
    }
    if (c.muda) {
      EXPECT_EQ(f.FCOD_EMPRESA, 2);
      EXPECT_EQ(f.FCOD_MAQUINA, 7);
      EXPECT_EQ(f.FGRAVIDADE, 5);
      EXPECT_EQ(f.FDATA_HORA, encodeDateTime(2024, 3, 5, 10, 0, 0));
    } else {
      esperarIgual(f, exemplo());
    }
  }
}

TEST(FatoRelevante, Imagem) {
  TFatoRelevante f;
  EXPECT_TRUE(f.IMAGEM().empty());
  const db::Bytes figura{1, 2, 3};
  f.SetIMAGEM(&figura);
  EXPECT_EQ(f.IMAGEM(), figura);
  f.SetIMAGEM(nullptr);  // none keeps the old picture
  EXPECT_EQ(f.IMAGEM(), figura);
  TFatoRelevante copia = f;
  EXPECT_EQ(copia.IMAGEM(), figura);
  // The picture's first byte is 1, and its absence from the text shows the picture is not one of
  // the exported fields.
  EXPECT_EQ(f.ExportaParaTexto().find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace krx::engines::facts
