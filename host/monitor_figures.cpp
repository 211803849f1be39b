// Figures of the operations view read from a production database, and their cache.
#include "host/monitor_figures.h"

#include "base/clock.h"
#include "db/connection.h"

namespace krx::host {

namespace {

// Packs a day into one integer with the same formula as the SQL expression ANO * 10000 + MES * 100
// + DIA. Month and day add at most 1231, which is below 10000, so a later day always gets a larger
// key and the keys compare like the days.
std::int64_t chaveDia(int ano, int mes, int dia) { return ano * std::int64_t{10000} + mes * 100 + dia; }

// Splits the TDateTime into year, month and day, then packs them, so that C++ values and stored
// rows compare on the same scale.
std::int64_t chaveDia(TDateTime d) {
  const auto p = decodeDate(d);
  return chaveDia(p.year, p.month, p.day);
}

}  // namespace

// Returns one entry per company in ascending company code, because std::map orders its keys. If
// oee30Dias is empty, the result is empty.
std::vector<TOeeDia> TFigurasBase::OeeUltimoDia() const {
  std::map<long long, TOeeDia> ultimo;
  for (const auto& d : oee30Dias) ultimo[d.empresa] = d;  // oldest first: the last one wins
  std::vector<TOeeDia> r;
  for (const auto& [empresa, d] : ultimo) r.push_back(d);
  return r;
}

// Opens a pooled connection for `alias` and runs four independent statements on it in a fixed
// order. A database error in any of them leaves the function through the exception, and no partial
// figures are returned.
TFigurasBase LerFiguras(const std::string& alias, TDateTime agora) {
  TFigurasBase f;
  db::Connection conn = db::Connection::openDefinition(alias);

  // Daily company OEE (TIPO_INDICADOR 3) of the 30 days before today.
  {
    db::Query q(conn,
                "select COD_EMPRESA, ANO, MES, DIA, DISPONIBILIDADE, PERFORMANCE, QUALIDADE, OEE from TKPI "
                "where TIPO_INDICADOR = 3 and (ANO * 10000 + MES * 100 + DIA) >= :INICIO "
                "and (ANO * 10000 + MES * 100 + DIA) < :HOJE order by ANO, MES, DIA, COD_EMPRESA");
    // INICIO is inclusive and HOJE is exclusive. The window therefore covers the 30 days before
    // today and leaves out today, which is still incomplete.
    q.bind("INICIO", chaveDia(agora - 30)).bind("HOJE", chaveDia(agora));
    for (q.open(); !q.eof(); q.next()) {
      // The field positions follow the select list, and the braces fill TOeeDia in declaration
      // order: company, year, month, day, then the four percentages.
      f.oee30Dias.push_back({q.field(std::size_t{0}).asInteger(), static_cast<int>(q.field(1).asInteger()),
                             static_cast<int>(q.field(2).asInteger()), static_cast<int>(q.field(3).asInteger()),
                             q.field(4).asFloat(), q.field(5).asFloat(), q.field(6).asFloat(), q.field(7).asFloat()});
    }
  }
  // Machine queues of the task list.
  {
    // coalesce counts a machine whose INATIVO is null as active. Only machines marked inactive are
    // excluded.
    db::Query q(conn,
                "select K.COD_EMPRESA, K.COD_MAQUINA, M.NOME, K.QTDE_OP_FILA, K.QTDE_HRS_MEDIA_FILA, K.GARGALO "
                "from TKPI_MAQUINA K inner join TMAQUINA M on (M.COD_EMPRESA = K.COD_EMPRESA) and "
                "(M.CODIGO = K.COD_MAQUINA) where coalesce(M.INATIVO, 0) = 0 order by M.NOME, K.COD_MAQUINA");
    for (q.open(); !q.eof(); q.next()) {
      f.filas.push_back({q.field(std::size_t{0}).asInteger(), q.field(1).asInteger(), q.field(2).asString(),
                         q.field(3).asFloat(), q.field(4).asFloat(), q.field(5).asInteger() != 0});
    }
  }
  // Relevant facts of the last 24 hours by type.
  {
    db::Query q(conn,
                "select CONTROLE1, count(*) from TFATOS_RELEVANTES where DATA_HORA >= :DESDE group by CONTROLE1");
    // One day before `agora`, which is the start of the last 24 hours.
    q.bind("DESDE", db::Value::date(agora - 1.0));
    // The group by yields one row per CONTROLE1, so each map key is set once.
    for (q.open(); !q.eof(); q.next()) f.fatos24h[q.field(std::size_t{0}).asString()] = q.field(1).asInteger();
  }
  // Orders the indicators still have to calculate (the engine's own selection, without its batch limit).
  {
    db::Query q(conn,
                "select count(*), sum(case when TKPI_OS.PCP_DT_ULT_ATU_INDICADOR is null then 1 else 0 end) "
                "from TOS left join TKPI_OS on (TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and "
                "(TOS.CODIGO = TKPI_OS.COD_OS) where (TOS.N_OS not like '%E%')");
    // An aggregate without group by always returns exactly one row, so the fields are read without
    // an eof check, even when TOS is empty.
    q.open();
    f.ordensTotal = q.field(std::size_t{0}).asInteger();
    // sum over zero rows is null, while count gives 0. A null sum is therefore read as no pending
    // orders.
    f.ordensPendentes = q.field(1).isNull() ? 0 : q.field(1).asInteger();
  }
  return f;
}

TFilasDetalhe LerFilas(const std::string& alias, std::size_t limite) {
  TFilasDetalhe r;
  db::Connection conn = db::Connection::openDefinition(alias);
  {
    // Asks for one row more than the limit, so that an extra row can reveal that the list was cut.
    // For example, with limite 5000 the statement asks for top 5001.
    db::Query q(conn,
                "select top " + std::to_string(limite + 1) +
                    " COD_MAQUINA, NOME_MAQUINA, SEQUENCIA, COD_OPERACAO, NOME_OPERACAO, COD_OS_COMPLETO, "
                    "NIVEL_URGENCIA from TLISTA_TAREFA order by NOME_MAQUINA, COD_MAQUINA, SEQUENCIA");
    for (q.open(); !q.eof(); q.next()) {
      // Reached on the (limite + 1)-th row. With limite 5000, the 5001st row finds 5000 tasks
      // already stored, sets cortado and stops without storing that row.
      if (r.tarefas.size() == limite) {
        r.cortado = true;
        break;
      }
      r.tarefas.push_back({q.field(std::size_t{0}).asInteger(), q.field(1).asString(), q.field(2).asInteger(),
                           q.field(3).asString(), q.field(4).asString(), q.field(5).asString(),
                           q.field(6).asInteger()});
    }
  }
  {
    // The reasons the task list gives for items it holds back ("Aguardando ..."), as the planners see them.
    db::Query q(conn,
                "select top " + std::to_string(limite) +
                    " COD_OS, COD_OS_AUX, cast(PCP_INFORMACOES_DDO as varchar(400)) from TKPI_OS_AUX "
                    "where PCP_INFORMACOES_DDO like 'Aguardando%' order by COD_OS, COD_OS_AUX");
    // The held-back items are capped at `limite` too, but no flag records that they were cut.
    for (q.open(); !q.eof(); q.next()) {
      r.retidos.push_back({q.field(std::size_t{0}).asInteger(), q.field(1).asInteger(), q.field(2).asString()});
    }
  }
  return r;
}

}  // namespace krx::host
