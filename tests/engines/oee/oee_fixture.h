// Shared rows of the OEE tests: the seed of engines/oee/testdata/seed.sql and helpers that add sensor
// records, processes and bookings, and read back KPI rows and settings.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "base/datetime.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"

namespace krx::engines::oee::testing {

inline constexpr const char* kSemente = "engines/oee/testdata/seed.sql";

/// Applies the seed rows to a database file that already holds the production schema.
inline void semear(const std::filesystem::path& arquivo) {
  krx::testing::execSqlite(arquivo, "BEGIN;\n" + krx::testing::lerArquivoFonte(kSemente) + "\nCOMMIT;");
}

/// Rows of a scenario, written through an open connection.
class DadosOee {
 public:
  explicit DadosOee(db::Connection& conn) : conn_(conn) {}

  /// A sensor record of `horas` hours from `inicio`; `trabalhando` is TIPO 1, `noTurno` TURNO 1.
  void sensor(int codSensor, TDateTime inicio, double horas, bool trabalhando, bool noTurno) {
    conn_.execute(
        "insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, QTDE_HORAS, TIPO, TURNO) values (:S, :I, :F, :H, :T, :U)",
        {{"S", codSensor},
         {"I", db::Value::date(inicio)},
         {"F", db::Value::date(inicio + horas / 24)},
         {"H", horas},
         {"T", trabalhando ? 1 : 0},
         {"U", noTurno ? 1 : 0}});
  }

  /// A process of order 500, item 1.
  void processo(const std::string& codigo, double totalHrs, bool finalizado) {
    conn_.execute(
        "insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, TOTAL_HRS, FINALIZADO) values (1, 500, 1, "
        ":C, :H, :F)",
        {{"C", codigo}, {"H", totalHrs}, {"F", finalizado ? 1 : 0}});
  }

  /// A closed booking of a process of order 500, item 1, ending at `fim` (DATA_FIM carries the moment).
  void apontamento(const std::string& codBarr, int codMaquina, int codTpMaquina, TDateTime fim, double totalHs,
                   int motivoParada = 0) {
    conn_.execute(
        "insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, "
        "INICIO, DATA_FIM, FIM, TOTAL_HS, MOTIVO_PARADA) values (1, 500, 1, :B, :M, :T, :D, :I, :DF, :F, :H, :P)",
        {{"B", codBarr},
         {"M", codMaquina},
         {"T", codTpMaquina},
         {"D", db::Value::date(dateOf(fim))},
         {"I", db::Value::date(0.25)},
         {"DF", db::Value::date(fim)},
         {"F", db::Value::date(timeOf(fim))},
         {"H", totalHs},
         {"P", motivoParada}});
  }

  /// The day 2024-03-04 of the fixtures: on it machine 100 has 93.33 performance and 75 availability (OEE
  /// 70), machine 101 50 availability and no finished process (OEE 0), milling 110 no record inside the
  /// shift (availability 0); lathes and the company 62.5 availability and 93.33 performance.
  void diaDeReferencia() {
    const TDateTime d = encodeDate(2024, 3, 4);
    sensor(1, d + 8.0 / 24, 6, true, true);
    sensor(1, d + 14.0 / 24, 2, false, true);
    sensor(1, d + 19.0 / 24, 1, true, false);          // outside the shift
    sensor(1, d - 0.5 / 24, 1, true, true);            // starts on Sunday 3 March at 23:30
    sensor(2, d + 8.0 / 24, 4, true, true);
    sensor(2, d + 12.0 / 24, 4, false, true);
    sensor(3, d + 20.0 / 24, 2, true, false);          // milling: only outside the shift
    sensor(6, d + 8.0 / 24, 8, false, true);           // company 2: not in the company list

    processo("P1", 8, true);   // 8 estimated, 10 realised: 0.8
    apontamento("P1", 100, 10, d + 18.0 / 24, 10);
    processo("P2", 12, true);  // 12 estimated, 6 production + 4 set-up realised: 1 (capped)
    apontamento("P2", 100, 10, d + 10.0 / 24, 6);
    apontamento("P2", 100, 90, d + 11.0 / 24, 4, 1);
    apontamento("P2", 100, 91, d + 12.0 / 24, 5, 1);   // maintenance stop: not realised
    processo("P3", 5, true);   // no realised hours: 1
    apontamento("P3", 100, 10, d + 16.0 / 24, 0);
    processo("P4", 100, false);  // not finished
    apontamento("P4", 100, 10, d + 17.0 / 24, 1);
    processo("P5", 1, true);   // ended on Sunday 3 March: 1 / 4 = 0.25 in March only
    apontamento("P5", 100, 10, d - 3.0 / 24, 4);
  }

  /// One value of a KPI row found by its identity (throws when the row is missing).
  double valor(const std::string& sql, const char* coluna) {
    db::Query q(conn_, sql);
    q.open();
    if (q.eof()) throw std::runtime_error("no row: " + sql);
    return q.field(coluna).asFloat();
  }

  long long contar(const std::string& sql) {
    db::Query q(conn_, "select count(*) as N from " + sql);
    q.open();
    return q.field("N").asInteger();
  }

  /// The text stored under a settings key ("" when missing).
  std::string chave(const std::string& nome) {
    return foundation::TKRXIni::GetValue(conn_, foundation::kSecaoServidorColetor, "", nome);
  }
  void gravarChave(const std::string& nome, const std::string& valor) {
    foundation::TKRXIni::SetValue(conn_, foundation::kSecaoServidorColetor, valor, nome);
  }

 private:
  db::Connection& conn_;
};

}  // namespace krx::engines::oee::testing
