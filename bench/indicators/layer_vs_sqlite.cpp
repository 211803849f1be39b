// The database layer against the SQLite library on the same statements.
#include "bench/indicators/layer_vs_sqlite.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/tsql_translate.h"

namespace krx::bench {
namespace {

// One lookup: its T-SQL text and whether its keys are compared with text.
struct Consulta {
  // T-SQL text as the engines write it; the layer takes it as it stands, while the sqlite3 path
  // runs the first statement that db::translateTsql makes of it.
  const char* sql;
  // When true, company, order and aux keys are bound as decimal text in both paths (order 4512 as
  // "4512"); otherwise as integers. The process code is bound as text either way.
  bool chavesTexto;
};

// The lookups of one process as an indicators run issues them.
constexpr Consulta kConsultas[] = {
    {"select TPRO_PRO.DT_FINALIZACAO, TPRO_PRO.HR_FINALIZACAO from TPRO_PRO where (TPRO_PRO.cod_empresa = "
     ":COD_EMPRESA) and (TPRO_PRO.cod_os = :COD_OS) and (TPRO_PRO.cod_os_aux = :COD_OS_AUX) and (TPRO_PRO.CODIGO "
     "= :COD_PROCESSO)",
     true},
    {"select count(*) as contagem from taponta_aberto where (taponta_aberto.cod_empresa = :COD_EMPRESA) and "
     "(taponta_aberto.cod_os = :COD_OS) and (taponta_aberto.cod_os_aux = :COD_OS_AUX) and (taponta_aberto.cod_barr "
     "= :COD_PROCESSO)",
     true},
    {"select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and "
     "(TCTRL_PH.COD_OS = :COD_OS) and (TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) and (TCTRL_PH.COD_BARR = :COD_PROCESSO) "
     "order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc",
     true},
    {"select top 1 tmaquina.codigo as cod_maquina, tmaquina.nome as nome_maquina from tctrl_ph inner join tmaquina "
     "on (tctrl_ph.cod_empresa = tmaquina.cod_empresa) and (tctrl_ph.cod_maquina = tmaquina.codigo) where "
     "(tctrl_ph.cod_empresa = :COD_EMPRESA) and (tctrl_ph.cod_os = :COD_OS) and (tctrl_ph.cod_os_aux = :COD_OS_AUX) "
     "and (tctrl_ph.cod_barr = :COD_PROCESSO) order by tctrl_ph.data_fim desc, tctrl_ph.fim desc",
     false},
    {" select top 1 ( select top 1 t2.codigo from tpro_pro t2 where (t2.cod_empresa = t1.cod_empresa) and "
     "(t2.cod_os = t1.cod_os) and (t2.cod_os_aux = t1.cod_os_aux) and (t2.codigo <> t1.codigo) and "
     "(coalesce(t2.nao_enviar_planejamento, 0) = 0) and (t2.seq < t1.seq) order by t2.seq desc ) as codigo from "
     "tpro_pro t1 where (t1.cod_empresa = :COD_EMPRESA) and (t1.cod_os = :COD_OS) and (t1.cod_os_aux = :COD_OS_AUX) "
     "and (t1.codigo = :COD_PROCESSO) and (coalesce(t1.nao_enviar_planejamento, 0) = 0)",
     false},
    {"select TTP_MAQU.SERVICO_TERCEIRO from TPRO_PRO inner join TTP_MAQU on (TTP_MAQU.COD_EMPRESA = "
     "TPRO_PRO.COD_EMPRESA) and (TTP_MAQU.CODIGO = TPRO_PRO.COD_TP_SERVICO) where (TPRO_PRO.COD_EMPRESA = "
     ":COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and (TPRO_PRO.CODIGO = "
     ":COD_PROCESSO) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)",
     false},
    {"select top 1 tapontamento.* from ( select tctrl_ph.data, tctrl_ph.inicio from tctrl_ph where "
     "(tctrl_ph.cod_empresa = :COD_EMPRESA) and (tctrl_ph.cod_os = :COD_OS) and (tctrl_ph.cod_os_aux = :COD_OS_AUX) "
     "and (tctrl_ph.cod_barr = :COD_PROCESSO) union all select taponta_aberto.data, taponta_aberto.inicio from "
     "taponta_aberto where (taponta_aberto.cod_empresa = :COD_EMPRESA) and (taponta_aberto.cod_os = :COD_OS) and "
     "(taponta_aberto.cod_os_aux = :COD_OS_AUX) and (taponta_aberto.cod_barr = :COD_PROCESSO) ) tapontamento order "
     "by tapontamento.data, tapontamento.inicio",
     false},
};

// Key of one process as read from TPRO_PRO, bound into every lookup.
struct Processo {
  int empresa;
  int os;
  int osAux;
  std::string codigo;
};

// CPU seconds of the calling thread only, so waits and other threads do not count; the result of
// clock_gettime is not checked.
double cpuDaThread() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the first `limite` processes, highest order numbers first, with `limite` spliced into the
// text as "top N". A smaller table gives fewer rows, and an empty one an empty list.
std::vector<Processo> carregarProcessos(db::Connection& conn, int limite) {
  db::Query q(conn, "select top " + std::to_string(limite) +
                        " COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO from TPRO_PRO order by COD_OS desc, COD_OS_AUX, SEQ");
  std::vector<Processo> out;
  for (q.open(); !q.eof(); q.next()) {
    // Fields are read by name and the integer keys narrowed to int.
    out.push_back({static_cast<int>(q.field("COD_EMPRESA").asInteger()), static_cast<int>(q.field("COD_OS").asInteger()),
                   static_cast<int>(q.field("COD_OS_AUX").asInteger()), q.field("CODIGO").asString()});
  }
  return out;
}

// The layer as the lookups use it: a query per call, values bound by name, fields read by name.
std::size_t rodarCamada(db::Connection& conn, const std::vector<Processo>& processos) {
  // Counts non-null values rather than rows, so the total can be checked against the sqlite3
  // path's.
  std::size_t linhas = 0;
  for (const Processo& p : processos) {
    for (const Consulta& c : kConsultas) {
      // A new Query is built for every lookup, so its setup cost is part of what is measured.
      db::Query q(conn, c.sql);
      if (c.chavesTexto) {
        q.bind("COD_EMPRESA", std::to_string(p.empresa)).bind("COD_OS", std::to_string(p.os));
        q.bind("COD_OS_AUX", std::to_string(p.osAux));
      } else {
        q.bind("COD_EMPRESA", p.empresa).bind("COD_OS", p.os).bind("COD_OS_AUX", p.osAux);
      }
      q.bind("COD_PROCESSO", p.codigo);
      for (q.open(); !q.eof(); q.next()) {
        // Each field is fetched by the name returned from fieldName, as the engines read fields by
        // name.
        for (std::size_t i = 0; i < q.fieldCount(); ++i) linhas += q.field(q.fieldName(i)).isNull() ? 0 : 1;
      }
    }
  }
  return linhas;
}

// SQLite itself: each translated statement prepared once, its values bound, its columns read by index.
class Sqlite {
 public:
  explicit Sqlite(const std::filesystem::path& arquivo) {
    if (sqlite3_open_v2(arquivo.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr,
                 nullptr, nullptr);
    db::registerSqliteFunctions(db_);
    for (const Consulta& c : kConsultas) {
      // Only the first translated statement is used; .at(0) throws if the translation yields none.
      const std::string sql = db::translateTsql(c.sql).at(0);
      sqlite3_stmt* s = nullptr;
      // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times.
      if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db_));
      }
      // Parameter positions are looked up once by name; slots 0 to 2 follow the order of `valores`
      // in rodar and slot 3 is the process code.
      statements_.push_back({s, c.chavesTexto,
                             {sqlite3_bind_parameter_index(s, ":COD_EMPRESA"), sqlite3_bind_parameter_index(s, ":COD_OS"),
                              sqlite3_bind_parameter_index(s, ":COD_OS_AUX"),
                              sqlite3_bind_parameter_index(s, ":COD_PROCESSO")}});
    }
  }
  // Statements are finalized before the connection is closed.
  ~Sqlite() {
    for (auto& st : statements_) sqlite3_finalize(st.stmt);
    sqlite3_close_v2(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  // Same processes, same lookups in the same order and the same count of non-null values as
  // rodarCamada, so both totals should agree.
  std::size_t rodar(const std::vector<Processo>& processos) {
    std::size_t linhas = 0;
    for (const Processo& p : processos) {
      for (const Preparada& st : statements_) {
        sqlite3_stmt* s = st.stmt;
        // Same order as the first three slots of `indices`.
        const int valores[3] = {p.empresa, p.os, p.osAux};
        for (int k = 0; k < 3; ++k) {
          if (st.chavesTexto) {
            const std::string t = std::to_string(valores[k]);
            // SQLITE_TRANSIENT makes SQLite copy the text, needed because `t` is destroyed at the
            // end of each pass of the loop.
            sqlite3_bind_text(s, st.indices[k], t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_int(s, st.indices[k], valores[k]);
          }
        }
        sqlite3_bind_text(s, st.indices[3], p.codigo.c_str(), static_cast<int>(p.codigo.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
          const int n = sqlite3_column_count(s);
          for (int i = 0; i < n; ++i) linhas += sqlite3_column_type(s, i) == SQLITE_NULL ? 0 : 1;
        }
        // Reset lets the statement run again; all four values are bound again before the next
        // step.
        sqlite3_reset(s);
      }
    }
    return linhas;
  }

 private:
  // A prepared statement with its key mode and the positions of its four named parameters.
  struct Preparada {
    sqlite3_stmt* stmt;
    bool chavesTexto;
    int indices[4];
  };
  sqlite3* db_ = nullptr;
  std::vector<Preparada> statements_;
};

}  // namespace

// Opens its own layer connection and a separate sqlite3 connection on the same file, then times
// the seven lookups for each loaded process on both. With 2000 processes that is 14000 statements
// per round.
void compararCamadaComSqlite(const std::filesystem::path& arquivo, int processos) {
  db::Connection conn = db::Connection::open(
      db::ConnectionDefinition("COMPARACAO", {{"DriverID", "SQLite"}, {"Database", arquivo.string()}}));
  const std::vector<Processo> lista = carregarProcessos(conn, processos);
  Sqlite sqlite(arquivo);
  const std::size_t instrucoes = lista.size() * std::size(kConsultas);
  // An empty TPRO_PRO leaves nothing to time and would divide by zero below.
  if (instrucoes == 0) return;

  // Best of three rounds each, alternating, so that both find the same pages in memory.
  double camada = 1e9, nativo = 1e9;
  std::size_t linhasCamada = 0, linhasNativo = 0;
  // Only the last round's value counts are compared; they do not depend on the timing.
  for (int rodada = 0; rodada < 3; ++rodada) {
    double t = cpuDaThread();
    linhasCamada = rodarCamada(conn, lista);
    camada = std::min(camada, cpuDaThread() - t);
    t = cpuDaThread();
    linhasNativo = sqlite.rodar(lista);
    nativo = std::min(nativo, cpuDaThread() - t);
  }
  std::printf("database layer against sqlite3 on the same lookups (%zu processes, %zu statements, CPU time):\n",
              lista.size(), instrucoes);
  // Seconds to microseconds per statement: 0.28 s over 14000 statements prints 20.00.
  std::printf("  layer (db::Query per lookup)          %.2f us per statement\n", camada * 1e6 / instrucoes);
  std::printf("  sqlite3 (prepared once, values bound) %.2f us per statement\n", nativo * 1e6 / instrucoes);
  // Prints 0 if the sqlite3 time rounds to zero.
  std::printf("  layer / sqlite3                       %.2f\n", nativo > 0 ? camada / nativo : 0.0);
  // Different counts mean the two paths returned different data for the same keys.
  if (linhasCamada != linhasNativo) {
    std::printf("  DIFFERENT RESULTS: %zu values through the layer, %zu through sqlite3\n", linhasCamada,
                linhasNativo);
  }
}

}  // namespace krx::bench
