// Settings table TINI: creation, defaults, blanks, updates in place, code page, both connection forms.
#include "foundation/krx_ini.h"

#include <gtest/gtest.h>

#include "foundation_test_support.h"

namespace krx::foundation {
namespace {

// The same cases on the native library and through unixODBC with the SQLite ODBC driver.
class KrxIniTest : public testing::ProductionDbTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The fixture constructor runs before SetUp, so odbc_ is already set when the base SetUp opens
  // the database. GetParam is false for the native SQLite library and true for the SQLite ODBC
  // driver, as the instantiation at the end of the file sets up.
  KrxIniTest() { odbc_ = GetParam(); }
};

TEST_P(KrxIniTest, DatabaseWithoutTiniGetsItOnFirstRead) {
  // The table is dropped through plain SQLite rather than through conn_. The read that follows
  // must create TINI again and then return the default, because no row exists.
  seed("DROP TABLE TINI;");
  EXPECT_FALSE(ExisteTabela(conn_, "TINI"));
  EXPECT_EQ(TKRXIni::GetValue(conn_, "SERVIDOR_COLETOR", "02:00:00", "INTERVALO_DDO"), "02:00:00");
  EXPECT_TRUE(ExisteTabela(conn_, "TINI"));
  // ExisteTabela also accepts the definition name nome_ in place of an open connection.
  EXPECT_TRUE(ExisteTabela(nome_, "TOS"));
  EXPECT_FALSE(ExisteTabela(conn_, "TNAOEXISTE"));
}

TEST_P(KrxIniTest, StoredValuesDefaultsAndBlanks) {
  // Three rows are stored: a real value, an empty string and a single blank. The cases below show
  // that only the empty string falls back to the default "DEF".
  TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", "00:10:00", "INTERVALO_FATO");
  TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", "", "VAZIO");
  TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", " ", "BRANCO");
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"stored value", "SERVIDOR_COLETOR", "INTERVALO_FATO", "00:10:00"},
      {"section and key compared case-insensitively", "servidor_coletor", "intervalo_fato", "00:10:00"},
      {"empty value reads as the default", "SERVIDOR_COLETOR", "VAZIO", "DEF"},
      {"one blank is kept", "SERVIDOR_COLETOR", "BRANCO", " "},
      {"missing row", "SERVIDOR_COLETOR", "NAO_EXISTE", "DEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TKRXIni::GetValue(conn_, c.section, "DEF", c.key), c.expected);
  }
}

TEST_P(KrxIniTest, SetValueUpdatesTheSingleRow) {
  // The first write goes through the definition name and the second through the open connection,
  // with the key in lower case. A row count of 1 shows that the second write updated the existing
  // row instead of adding one.
  TKRXIni::SetValue(nome_, "SERVIDOR_COLETOR", "2021-01-11T00:00:00.000Z", "DT_ULT_CALC_OEE_DIARIO");
  EXPECT_TRUE(ExisteValorIni(nome_, "SERVIDOR_COLETOR", "DT_ULT_CALC_OEE_DIARIO"));
  TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", "2024-05-01T00:00:00.000Z", "dt_ult_calc_oee_diario");
  EXPECT_EQ(scalar("select count(*) from TINI"), "1");
  EXPECT_EQ(TKRXIni::GetValue(nome_, "SERVIDOR_COLETOR", "", "DT_ULT_CALC_OEE_DIARIO"), "2024-05-01T00:00:00.000Z");
  EXPECT_FALSE(ExisteValorIni(conn_, "SERVIDOR_COLETOR", "OUTRA"));
}

TEST_P(KrxIniTest, ValuesAreStoredAsWindows1252Bytes) {
  TKRXIni::SetValue(conn_, "S", "Ação €5 ✓ 中", "K");
  // Stored bytes: A, c-cedilla E7, a-tilde E3, o, blank, euro 80, 5, blank, '?', blank, '?'.
  EXPECT_EQ(scalar("select hex(VALOR) from TINI where CHAVE = 'K'"), "41E7E36F208035203F203F");
  // The euro sign survives the round trip. Characters that the code page cannot hold come back as
  // '?'.
  EXPECT_EQ(TKRXIni::GetValue(conn_, "S", "", "K"), "Ação €5 ? ?");
}

TEST_P(KrxIniTest, SetValueWithoutTheTableFails) {
  seed("DROP TABLE TINI;");
  // Unlike GetValue, SetValue does not create a missing TINI. It throws db::DbError instead.
  EXPECT_THROW(TKRXIni::SetValue(conn_, "S", "v", "K"), db::DbError);
}

// The name generator gives each case a "native" or "odbc" suffix, so a failure shows which backend
// it came from.
INSTANTIATE_TEST_SUITE_P(Backends, KrxIniTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "odbc" : "native"; });

}  // namespace
}  // namespace krx::foundation
