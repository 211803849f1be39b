// Shared lookups on a small production database: companies, settings with the local-file fallback,
// calculation dates, next codes, default fact rows, shift calendars and identifiers.
#include "foundation/lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <cstdio>
#include <set>

#include "base/clock.h"
#include "db/transaction.h"
#include "foundation/guid.h"
#include "foundation/krx_ini.h"
#include "foundation/sql_exec.h"
#include "foundation/turnos.h"
#include "foundation_test_support.h"

namespace krx::foundation {
namespace {

using testing::writeFile;

// Formats a TDateTime with ten decimals for use as an SQL literal. Ten decimals of a day are below
// 1 ms, so dates seeded this way compare equal in milliseconds. For example, 0.5 gives
// "0.5000000000".
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", v);
  return buf;
}

class LookupsTest : public testing::ProductionDbTest {
 protected:
  // Company lists are cached per definition, so the cache is cleared after every test. CompanyList
  // also clears it before each case.
  void TearDown() override { LimparCacheEmpresasParaTestes(); }
};

TEST_F(LookupsTest, CompanyList) {
  struct Case {
    const char* name;
    const char* rows;
    const char* expected;  // nullptr: error expected
    const char* error;
  } cases[] = {
      {"all flags on: every company", "(1,1,1,1),(2,0,0,0),(5,null,null,null)", "(1, 2, 5)", nullptr},
      {"one flag off: company 1 alone", "(1,1,0,1),(2,1,1,1),(5,1,1,1)", "(1)", nullptr},
      {"null flag: company 1 alone", "(1,1,1,null),(2,1,1,1)", "(1)", nullptr},
      {"only company 1", "(1,1,1,1)", "(1)", nullptr},
      {"missing company 1", "(2,1,1,1),(3,1,1,1)", nullptr,
       "Verifique o cadastro de empresas: empresa código \"1\" não encontrada na base de dados!"},
      {"no company", "", nullptr, "Verifique o cadastro de empresas: nenhuma empresa encontrada na base de dados!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LimparCacheEmpresasParaTestes();
    seed("DELETE FROM TEMPRESA;");
    // An empty rows string skips the insert and leaves TEMPRESA empty, for the "no company" case.
    if (*c.rows != '\0') {
      seed(std::string("INSERT INTO TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, "
                       "MANTER_SINC_CLIENTE_FORNE) VALUES ") + c.rows + ";");
    }
    if (c.expected != nullptr) {
      EXPECT_EQ(ObterEmpresas(conn_), c.expected);
    } else {
      try {
        ObterEmpresas(conn_);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST_F(LookupsTest, CompanyListIsCachedPerDefinitionButErrorsAreNot) {
  // The error on an empty table is not cached, so the next call reads the rows inserted after it.
  // The result of that call is cached: company 3, added later, does not appear.
  EXPECT_THROW(ObterEmpresas(conn_), std::runtime_error);
  seed("INSERT INTO TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE) "
       "VALUES (1,1,1,1),(2,1,1,1);");
  EXPECT_EQ(ObterEmpresas(conn_), "(1, 2)");
  seed("INSERT INTO TEMPRESA (CODIGO) VALUES (3);");
  EXPECT_EQ(ObterEmpresas(conn_), "(1, 2)");
}

TEST_F(LookupsTest, CalculationDatesResetMarkerAndGarbage) {
  const TDateTime aprovacao = encodeDateTime(2019, 6, 3, 8, 30);
  seed("INSERT INTO TOS (COD_EMPRESA, CODIGO, DT_APROVACAO) VALUES (1, 10, " + num(aprovacao) + "), (1, 11, " +
       num(aprovacao + 40) + "), (1, 12, null);");
  // The settings table is created up front, because SetValue alone throws when TINI is missing.
  TKRXIni::TestIniTable(conn_);
  struct Case {
    const char* name;
    const char* stored;  // nullptr: key missing
    TDateTime expected;
  } cases[] = {
      {"missing key: the default date", nullptr, encodeDate(2021, 1, 11)},
      {"stored date", "2024-02-29T13:45:10.250Z", encodeDateTime(2024, 2, 29, 13, 45, 10, 250)},
      {"reset marker: earliest approval", "0100-01-01T00:00:00.000Z", aprovacao},
      {"reset marker with a time: same day", "0100-01-01T10:00:00.000Z", aprovacao},
      {"garbage", "ontem", encodeDate(2021, 1, 11)},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own key, so a value written by an earlier case cannot affect a later one.
    const std::string key = "DT_ULT_CALC_CASO_" + std::to_string(i++);
    if (c.stored != nullptr) TKRXIni::SetValue(conn_, kSecaoServidorColetor, c.stored, key);
    EXPECT_EQ(toMilliseconds(ObterDataConfiguracao(conn_, key)), toMilliseconds(c.expected));
  }
  // The default read through the settings lookup is written back on first use.
  EXPECT_EQ(TKRXIni::GetValue(conn_, kSecaoServidorColetor, "", "DT_ULT_CALC_CASO_0"), "2021-01-11T00:00:00.000Z");
}

TEST_F(LookupsTest, WrittenDatesReadBack) {
  TKRXIni::TestIniTable(conn_);
  const TDateTime d = encodeDateTime(2024, 7, 31, 23, 59, 59, 999);
  // Dates are stored as ISO text with milliseconds and a trailing Z, and read back to the same
  // millisecond.
  GravarDataConfiguracao(conn_, "DT_ULT_CALC_ESTATISTICA_DIARIO", d);
  EXPECT_EQ(TKRXIni::GetValue(conn_, kSecaoServidorColetor, "", "DT_ULT_CALC_ESTATISTICA_DIARIO"),
            "2024-07-31T23:59:59.999Z");
  EXPECT_EQ(toMilliseconds(ObterDataConfiguracao(conn_, "DT_ULT_CALC_ESTATISTICA_DIARIO")), toMilliseconds(d));
  // The reset marker is written as year 0100 at midnight.
  GravarDataConfiguracao(conn_, "DT_ULT_CALC_ESTATISTICA_DIARIO", DataMarcadorReinicio());
  EXPECT_EQ(TKRXIni::GetValue(conn_, kSecaoServidorColetor, "", "DT_ULT_CALC_ESTATISTICA_DIARIO"),
            "0100-01-01T00:00:00.000Z");
  EXPECT_EQ(ObterDataConfiguracao(conn_, "DT_ULT_CALC_ESTATISTICA_DIARIO"), 0.0);  // no orders: null reads as 0
}

// A date is never written inside a transaction of its connection (another thread holding the date-write
// lock could be waiting for that transaction), and a database held by a long transaction stalls only its own
// date writes: the writes of another database go on meanwhile.
TEST_F(LookupsTest, DateWritesWaitOnlyForTheirOwnDatabase) {
  TKRXIni::TestIniTable(conn_);
  {
    // Both date writers refuse to run inside an open transaction of their own connection and throw
    // std::logic_error. The braces end the transaction before the second half of the test.
    db::Transaction transacao(conn_);
    EXPECT_THROW(GravarDataConfiguracao(conn_, "DT_ULT_CALC_X", encodeDate(2024, 3, 1)), std::logic_error);
    EXPECT_THROW(GravarDtUltimoCalculo(conn_, "X", encodeDate(2024, 3, 1)), std::logic_error);
  }

  // A second database is registered under its own definition name. The connection ocupada holds a
  // transaction on it for most of the test.
  const std::string outro = krx::testing::registrarBancoProducao(dir_.path() / "outro.db", "OUTRO");
  db::Connection ocupada = db::Connection::openDefinition(outro);
  TKRXIni::TestIniTable(ocupada);
  // The optional lets the long transaction end at a chosen point, through reset, before the worker
  // thread is joined.
  std::optional<db::Transaction> longa(std::in_place, ocupada);  // holds the other database's write lock
  std::atomic<bool> esperando{false};
  // The worker opens its own connection to the second database and writes a date there, which
  // waits for the long transaction. Exceptions are swallowed so that join always returns.
  // esperando is raised just before the write call starts.
  std::thread gravacao([&] {
    db::Connection c = db::Connection::openDefinition(outro);
    esperando = true;
    try {
      GravarDataConfiguracao(c, "DT_ULT_CALC_X", encodeDate(2024, 3, 1));  // waits for the transaction
    } catch (const std::exception&) {
    }
  });
  while (!esperando) std::this_thread::yield();
  const auto inicio = std::chrono::steady_clock::now();
  int gravadas = 0;
  // For 1.5 s the first database is written again and again, each time with a date one day later.
  // Every write must finish in under a second while the other database stays locked, and more than
  // one must succeed.
  while (std::chrono::steady_clock::now() - inicio < std::chrono::milliseconds(1500)) {
    const auto antes = std::chrono::steady_clock::now();
    GravarDataConfiguracao(conn_, "DT_ULT_CALC_ESTATISTICA_DIARIO", encodeDate(2024, 3, 1) + gravadas);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(1));
    ++gravadas;
  }
  // Ending the long transaction lets the worker's write complete. Its value is then checked in the
  // second database.
  longa.reset();
  gravacao.join();
  EXPECT_GT(gravadas, 1);
  EXPECT_EQ(TKRXIni::GetValue(outro, kSecaoServidorColetor, "", "DT_ULT_CALC_X"), "2024-03-01T00:00:00.000Z");
}

TEST_F(LookupsTest, LastCalculationDates) {
  const TDateTime aprovacao = encodeDate(2020, 2, 2);
  seed("INSERT INTO TOS (COD_EMPRESA, CODIGO, DT_APROVACAO) VALUES (1, 10, " + num(aprovacao) + ");");
  // The key is DT_ULTIMO_CALC_ plus the suffix. A stored value that is not a date ("x", below)
  // reads as the default 2021-01-11.
  EXPECT_EQ(ObterDtUltimoCalculo(conn_, "CONS"), aprovacao);  // "0": earliest approval
  GravarDtUltimoCalculo(conn_, "CONS", encodeDate(2024, 3, 1));
  EXPECT_EQ(ObterDtUltimoCalculo(conn_, "CONS"), encodeDate(2024, 3, 1));
  TKRXIni::SetValue(conn_, kSecaoServidorColetor, "x", "DT_ULTIMO_CALC_CONS");
  EXPECT_EQ(ObterDtUltimoCalculo(conn_, "CONS"), encodeDate(2021, 1, 11));
}

TEST_F(LookupsTest, SettingsFallBackToTheLocalFileOnce) {
  writeFile(dir_ / "KRXColetor.ini", "[SERVIDOR_COLETOR]\nINTERVALO_ESTA_DIARIO=00:30:00\n");
  // With no row in TINI, LerConfiguracao reads KRXColetor.ini in the given folder and stores the
  // value in TINI. The second call returns 00:30:00 despite the edited file, because TINI now
  // holds the value. A folder without the file falls back to the default and stores it.
  EXPECT_EQ(LerConfiguracao(conn_, kSecaoServidorColetor, "INTERVALO_ESTA_DIARIO", "01:00:00", dir_.path()), "00:30:00");
  EXPECT_EQ(TKRXIni::GetValue(conn_, kSecaoServidorColetor, "", "INTERVALO_ESTA_DIARIO"), "00:30:00");
  writeFile(dir_ / "KRXColetor.ini", "[SERVIDOR_COLETOR]\nINTERVALO_ESTA_DIARIO=00:45:00\n");
  EXPECT_EQ(LerConfiguracao(conn_, kSecaoServidorColetor, "INTERVALO_ESTA_DIARIO", "01:00:00", dir_.path()), "00:30:00");
  // Without the file the default is taken and stored.
  EXPECT_EQ(LerConfiguracao(conn_, kSecaoServidorColetor, "INTERVALO_OEE_MENSAL", "04:00:00", dir_ / "none"), "04:00:00");
  EXPECT_EQ(TKRXIni::GetValue(conn_, kSecaoServidorColetor, "", "INTERVALO_OEE_MENSAL"), "04:00:00");
}

TEST_F(LookupsTest, SqlHelpers) {
  // ProximoCodigo is the table-wide maximum plus one, across companies: 41 in company 2 gives 42.
  // An empty table gives 1.
  EXPECT_EQ(ProximoCodigo(conn_, "TMAQUINA", "CODIGO"), 1);
  seed("INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME) VALUES (1, 7, 'M7'), (2, 41, 'M41');");
  EXPECT_EQ(ProximoCodigo(conn_, "TMAQUINA", "CODIGO"), 42);
  EXPECT_EQ(CampoBlobSql(true, ":pInfo"), "convert(varbinary(max), :pInfo)");
  EXPECT_EQ(CampoBlobSql(false, ":pInfo"), ":pInfo");
  EXPECT_FALSE(VerificaCampoBlobImage(conn_));
  EXPECT_EQ(ObterTipoSistema(conn_), ETipoSistema::tsPMD5);
  EXPECT_EQ(ObterMotivoParadaSetup(conn_), 0);
  // The setup stop reason comes from company 1's row, so 12 and not 99. With no row it is 0.
  seed("INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) VALUES (1, 12), (2, 99);");
  EXPECT_EQ(ObterMotivoParadaSetup(conn_), 12);
  try {
    SelectSql(conn_, "select NADA from TNAOEXISTE");
    ADD_FAILURE() << "no error";
  } catch (const db::DbError& e) {
    // A failed query raises db::DbError. Its message starts with the query, then CRLF, then
    // "Message: ".
    EXPECT_TRUE(std::string(e.what()).starts_with("SelectSql Error Query: select NADA from TNAOEXISTE\r\nMessage: "))
        << e.what();
  }
}

TEST_F(LookupsTest, DefaultFactConfigurations) {
  // Codes 1 to 11 have default fact rows, and 12 throws std::invalid_argument. Intervals are
  // stored in days, so multiplying by 1440 gives minutes: code 5 holds 2, 10 and 5 minutes.
  for (int codigo = 1; codigo <= 11; ++codigo) InserirCfgFatoRelevantePadrao(conn_, 1, codigo);
  EXPECT_EQ(scalar("select count(*) from TCFG_FATOS_RELEVANTES where ATIVO = 1 and COD_EMPRESA = 1"), "11");
  EXPECT_EQ(scalar("select DESCRICAO from TCFG_FATOS_RELEVANTES where CODIGO = 4"),
            "Máquina sensorizada parada sem justificativa por um periodo muito longo.");
  EXPECT_EQ(scalar("select round(INTERVALO_VERIFICACAO * 1440) || '/' || round(INTERVALO_REENVIO * 1440) || '/' || "
                   "round(TEMPO * 1440) from TCFG_FATOS_RELEVANTES where CODIGO = 5"),
            "2.0/10.0/5.0");
  EXPECT_EQ(scalar("select OBS from TCFG_FATOS_RELEVANTES where CODIGO = 3").back(), ' ');
  EXPECT_EQ(scalar("select OBS from TCFG_FATOS_RELEVANTES where CODIGO = 11"),
            scalar("select OBS from TCFG_FATOS_RELEVANTES where CODIGO = 10"));
  EXPECT_THROW(CfgFatoRelevantePadrao(1, 12), std::invalid_argument);
}

TEST_F(LookupsTest, ShiftCalendarOfTheExample) {
  const auto t = [](int h, int m) { return num(encodeTime(h, m, 0)); };
  // Monday is DIA_SEMANA 2, and its two intervals are seeded out of order. Only the machine that
  // is sensorized and active is loaded: 'Inativa' has INATIVO 1 and 'Sem sensor' has SENSORIZADA
  // 0. FId is the sensor's IDKRX.
  seed("INSERT INTO TSENSOR (CODIGO, IDKRX) VALUES (1, 'SENS-A'), (2, 'SENS-B'), (3, 'SENS-C');"
       "INSERT INTO TTURNOMQ (COD_EMPRESA, CODIGO, DESCRICAO) VALUES (1, 5, 'Comercial');"
       "INSERT INTO TTURNOMQDET (COD_EMPRESA, COD_TURNOMQ, DIA_SEMANA, INICIO, FIM) VALUES "
       "(1, 5, 2, " + t(13, 0) + ", " + t(17, 0) + "), (1, 5, 2, " + t(7, 0) + ", " + t(12, 0) + ");"
       "INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, SENSORIZADA, INATIVO, COD_SENSOR, COD_TURNO_MAQ) VALUES "
       "(1, 1, 'Torno', 1, 0, 1, 5), (1, 2, 'Inativa', 1, 1, 2, 5), (1, 3, 'Sem sensor', 0, 0, 3, 5);");
  // The list starts with three entries but holds one after loading, so loading replaces the
  // content instead of appending.
  TListaTurnoMaquina lista(3);  // a previous content is replaced
  ASSERT_TRUE(CarregarTurnosMaquinas(conn_, lista));
  ASSERT_EQ(lista.size(), 1u);
  const TTurnoMaquina& m = lista[0];
  EXPECT_EQ(m.FId, "SENS-A");
  EXPECT_EQ(m.FCodigo, 5);
  EXPECT_EQ(m.FDescricao, "Comercial");

  const auto fora = ETipoTurnoMaquina::wsForaDoTurno;
  const auto dentro = ETipoTurnoMaquina::wsDentroDoTurno;
  const TDateTime fimDia = encodeTime(23, 59, 59, 999);
  struct Interval {
    TDateTime ini, fim;
    ETipoTurnoMaquina tipo;
  };
  // Gaps around the seeded intervals are filled with out-of-shift intervals, sorted by start. The
  // day closes at 23:59:59.999.
  const std::vector<Interval> segunda = {{0.0, encodeTime(7, 0, 0), fora},
                                         {encodeTime(7, 0, 0), encodeTime(12, 0, 0), dentro},
                                         {encodeTime(12, 0, 0), encodeTime(13, 0, 0), fora},
                                         {encodeTime(13, 0, 0), encodeTime(17, 0, 0), dentro},
                                         {encodeTime(17, 0, 0), fimDia, fora}};
  std::vector<Interval> got;
  for (const auto& i : m.FIntervalos) {
    if (i.FDiaSemana == 2) got.push_back({i.FInicio, i.FFim, i.FTipoTurnoMaquina});
  }
  ASSERT_EQ(got.size(), segunda.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(toMilliseconds(got[k].ini), toMilliseconds(segunda[k].ini));
    EXPECT_EQ(toMilliseconds(got[k].fim), toMilliseconds(segunda[k].fim));
    EXPECT_EQ(got[k].tipo, segunda[k].tipo);
  }
  // Monday contributes 5 intervals, and each of the other six weekdays contributes one.
  ASSERT_EQ(m.FIntervalos.size(), 5u + 6u);  // every other weekday: one whole-day interval outside the shift

  const TDateTime segundaFeira = encodeDate(2024, 3, 4);  // weekday 2
  struct Case {
    const char* name;
    const char* id;
    TDateTime when;
    bool found;
    ETipoTurnoMaquina tipo;
  } cases[] = {
      {"12:00 exactly: the in-shift interval ending at 12:00", "SENS-A", segundaFeira + encodeTime(12, 0, 0), true, dentro},
      {"lunch break", "sens-a ", segundaFeira + encodeTime(12, 30, 0), true, fora},
      {"last millisecond of the day", "SENS-A", segundaFeira + fimDia, true, fora},
      {"sunday", "SENS-A", segundaFeira - 1 + encodeTime(9, 0, 0), true, fora},
      {"unknown machine", "SENS-X", segundaFeira + encodeTime(9, 0, 0), false, fora},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTurnoMaquinaIntervalo* i = PesquisaIntervaloTurno(lista, c.id, c.when);
    EXPECT_EQ(i != nullptr, c.found);
    EXPECT_EQ(ObterTipoTurnoMaquina(i), c.tipo);
    if (i != nullptr && c.tipo == dentro) {
      EXPECT_EQ(toMilliseconds(i->FFim), toMilliseconds(encodeTime(12, 0, 0)));
    }
  }
}

TEST_F(LookupsTest, LastMachineOfTheListWins) {
  TListaTurnoMaquina lista;
  // Two entries share one sensor id. The search matches case-insensitively and returns the later
  // entry, code 2.
  lista.push_back({"S1", 1, "a", {}});
  lista.push_back({"S1", 2, "b", {}});
  ASSERT_NE(PesquisaTurnoMaquina(lista, "s1"), nullptr);
  EXPECT_EQ(PesquisaTurnoMaquina(lista, "s1")->FCodigo, 2);
  EXPECT_EQ(PesquisaTurnoMaquina(lista, "S2"), nullptr);
}

TEST(DatabaseEhFactory, FlagOfTheAliasInTheRegistry) {
  testing::TempDir dir;
  const auto file = dir / "registro.db";
  // The registry database is built from schema/registry.sql plus four rows. The definition name
  // carries the process id, so separate test processes register different names.
  testing::execSqlite(file, testing::readFile(std::filesystem::path(KRX_SOURCE_DIR) / "schema" / "registry.sql") +
                                "INSERT INTO TDatabase (TDatabase_Id, TDatabase_Factory) VALUES "
                                "('FABRICA', 1), ('LOJA', 0), ('O''NEIL', 1), ('NULO', null);");
  const std::string def = "FOUND_REGISTRY_" + std::to_string(::getpid());
  db::ConnectionDefinitions::instance().addIfAbsent(
      db::ConnectionDefinition(def, {{"DriverID", "SQLite"}, {"Database", file.string()}}));
  struct Case {
    const char* alias;
    bool factory;
  } cases[] = {{"FABRICA", true}, {"fabrica", true}, {"LOJA", false}, {"O'NEIL", true}, {"NULO", false},
               {"SEM_LINHA", false}, {"x' or '1'='1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(DatabaseEhFactory(def, c.alias), c.factory);
  }
  // An unknown definition name throws db::DbError instead of returning false.
  EXPECT_THROW(DatabaseEhFactory("FOUND_NO_SUCH_DEFINITION", "FABRICA"), db::DbError);
}

TEST(Identificadores, LengthAlphabetAndOrder) {
  const auto valid = [](const std::string& s) {
    return s.find_first_not_of(kAlfabetoIdentificador) == std::string::npos;
  };
  ScopedClock clock(encodeDateTime(2024, 5, 10, 8, 0, 0));
  const std::string a = TKRXGuid::New();
  EXPECT_GE(a.size(), 15u);
  EXPECT_TRUE(valid(a));
  // NewPMD starts with the clock as yyMMddhhmmss plus three millisecond digits. NewClean gives 32
  // uppercase hex digits, and two calls give different values.
  const std::string pmd = TKRXGuid::NewPMD();
  EXPECT_GE(pmd.size(), 30u);
  EXPECT_TRUE(pmd.starts_with("240510080000000"));
  const std::string clean = TKRXGuid::NewClean();
  EXPECT_EQ(clean.size(), 32u);
  EXPECT_EQ(clean.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(clean, TKRXGuid::NewClean());
  // The time part: later clock, later digits.
  const std::string t1 = NovoIdentificador();
  ScopedClock later(encodeDateTime(2024, 5, 10, 8, 0, 1));
  const std::string t2 = NovoIdentificador();
  EXPECT_LT(t1.substr(0, 8), t2.substr(0, 8));
  // The base-34 digits of the time: (now - 41000) * 10^9 for 2024-05-10 08:00:00.
  EXPECT_EQ(t1.substr(0, 8), "G6O9FO6Z") << t1;
}

TEST(Identificadores, CodesMadeOneAfterTheOtherCarryIncreasingTimeDigits) {
  // A clock that moves on by one step of the time digits (86.4 us) at every reading.
  std::atomic<long long> leituras{0};
  // Each clock reading adds 1e-9 day. Every one of 200 successive New codes must begin with higher
  // time digits than the code before it.
  ScopedClock clock([&] { return encodeDateTime(2024, 5, 10, 8, 0, 0) + 1e-9 * static_cast<double>(leituras++); });
  std::string anterior = TKRXGuid::New();
  for (int i = 0; i < 200; ++i) {
    const std::string codigo = TKRXGuid::New();
    ASSERT_LT(anterior.substr(0, 8), codigo.substr(0, 8)) << i;
    anterior = codigo;
  }
}

}  // namespace
}  // namespace krx::foundation
