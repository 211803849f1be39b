// Relevant facts: cleanup, checks, gate and store.
#include "engines/facts/fatos_geracao.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/codepage.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/guid.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"
#include "foundation/turnos.h"

namespace krx::engines::facts {

namespace {

// The verification table of every engine of the process is updated under this lock.
std::mutex g_travaVerificacao;

// Reaching 15000 stored facts makes ApagarFatosAntigos keep only the 4000 newest by DATA_HORA;
// with 15000 rows, 11000 are deleted.
constexpr int kLimiteFatos = 14999;

std::string formatar(const char* formato, std::initializer_list<std::string> valores) {
  // The alert texts hold only "%s" placeholders, filled in order.
  std::string texto;
  auto valor = valores.begin();
  for (const char* p = formato; *p != '\0'; ++p) {
    // A "%s" with no value left is copied literally, and surplus values are dropped.
    // formatar(kTextoGargalo, {"T1"}) gives "Máq: T1 em gargalo de produção.".
    if (p[0] == '%' && p[1] == 's' && valor != valores.end()) {
      texto += *valor++;
      ++p;
    } else {
      texto += *p;
    }
  }
  return texto;
}

// The three booking texts take five values in order: machine, employee, process code, full order
// code and excess duration. The machine and type texts take the name and, for stopped or working
// machines, a duration.
constexpr const char* kTextoSetup =
    "Máq: %s-Func: %s-PP: %s-OS: %s. Tempo do setup ultrapassou o previsto em %s hrs.";
constexpr const char* kTextoParada =
    "Máq: %s-Func: %s-PP: %s-OS: %s. Motivo de parada está aberto a mais de %s hrs.";
constexpr const char* kTextoOperacao =
    "Máq: %s-Func: %s-PP: %s-OS: %s. Operação está durando mais tempo do que o estimado em mais que %s hrs.";
constexpr const char* kTextoMaquinaParada = "Máq: %s parada a mais de %s hrs.";
constexpr const char* kTextoTrabalhando = "Máq: %s trabalhando sem apontamento a mais que %s hrs.";
constexpr const char* kTextoGargalo = "Máq: %s em gargalo de produção.";
constexpr const char* kTextoOciosidade = "Máq: %s com previsão de ociosidade.";
constexpr const char* kTextoFormador = "Máq: %s geradora de gargalo.";
constexpr const char* kTextoTipoGargalo = "Tipo de serviço %s em gargalo de produção.";
constexpr const char* kTextoTipoOciosidade = "Tipo de serviço %s com previsão de ociosidade.";
constexpr const char* kTextoTipoFormador = "Tipo de serviço %s gera gargalo de produção.";

// The open bookings of a machine with their employee, order item and process; the machine type (whose stop
// reason tells set-up and stops from production) only when `comTipo`.
std::string sqlApontamentosAbertos(const std::string& empresas, int codMaquina, bool comTipo) {
  // Each join matches COD_EMPRESA with the open booking plus its own condition. For TMAQUINA it
  // yields "inner join TMAQUINA on (TMAQUINA.COD_EMPRESA = TAPONTA_ABERTO.COD_EMPRESA) and
  // (TMAQUINA.CODIGO = TAPONTA_ABERTO.COD_MAQUINA) ".
  const auto junta = [](const char* tabela, const std::string& condicao) {
    return std::string("inner join ") + tabela + " on (" + tabela + ".COD_EMPRESA = TAPONTA_ABERTO.COD_EMPRESA) and " +
           condicao + " ";
  };
  // Without the type, the booking date and time are aliased DT_ULTIMO_APONT and HR_ULTIMO_APONT.
  // VerificarMaquinaTrabalhando only tests whether any row exists.
  std::string sql =
      comTipo ? "select distinct TOS.TITULO, TOS_AUX.COD_OS_COMPLETO, TOS_AUX.SUBTITULO, TPRO_PRO.CODIGO as "
                "COD_PROCESSO, TPRO_PRO.TEMPO_SETUP_TIME, TPRO_PRO.TOTAL_HRS, TAPONTA_ABERTO.DATA, "
                "TAPONTA_ABERTO.INICIO, TTP_MAQU.CODIGO as COD_TP_SERVICO, TTP_MAQU.MOTIVO_PARADA as "
                "MOTIVO_PARADA_TP_SERVICO, TMAQUINA.CODIGO as COD_MAQUINA, TMAQUINA.NOME as NOME_MAQUINA, "
                "TFUNCION.CODIGO as COD_FUNCIONARIO, TFUNCION.APELIDO as APELIDO_FUNCIONARIO "
              : "select distinct TOS.TITULO, TOS_AUX.COD_OS_COMPLETO, TOS_AUX.SUBTITULO, TAPONTA_ABERTO.DATA as "
                "DT_ULTIMO_APONT, TAPONTA_ABERTO.INICIO as HR_ULTIMO_APONT, TPRO_PRO.CODIGO as COD_PROCESSO, "
                "TMAQUINA.CODIGO as COD_MAQUINA, TMAQUINA.NOME as NOME_MAQUINA, TFUNCION.CODIGO as "
                "COD_FUNCIONARIO, TFUNCION.NOME as NOME_FUNCIONARIO ";
  sql += "from TAPONTA_ABERTO ";
  sql += junta("TFUNCION", "(TFUNCION.CODIGO = TAPONTA_ABERTO.COD_FUNCIONARIO)");
  sql += junta("TMAQUINA", "(TMAQUINA.CODIGO = TAPONTA_ABERTO.COD_MAQUINA)");
  // Inner joins drop any booking whose employee, machine, order, order item, process or (with
  // comTipo) machine type row is missing, so such a booking never raises a fact.
  if (comTipo) sql += junta("TTP_MAQU", "(TTP_MAQU.CODIGO = TAPONTA_ABERTO.COD_TP_MAQUINA)");
  sql += junta("TOS", "(TOS.CODIGO = TAPONTA_ABERTO.COD_OS)");
  sql += junta("TOS_AUX", "(TOS_AUX.COD_OS = TAPONTA_ABERTO.COD_OS) and (TOS_AUX.CODIGO = TAPONTA_ABERTO.COD_OS_AUX)");
  sql += junta("TPRO_PRO",
               "(TPRO_PRO.COD_OS = TAPONTA_ABERTO.COD_OS) and (TPRO_PRO.COD_OS_AUX = TAPONTA_ABERTO.COD_OS_AUX) and "
               "(TPRO_PRO.CODIGO = TAPONTA_ABERTO.COD_BARR)");
  // empresas is pasted right after "in", so it must already be a parenthesised list of company
  // codes.
  return sql + "where (TAPONTA_ABERTO.COD_EMPRESA in " + empresas + ") and (TAPONTA_ABERTO.COD_MAQUINA = " +
         std::to_string(codMaquina) + ")";
}

// Returns the machine's latest closed booking, newest DATA_FIM then FIM. The left join keeps a
// machine with no sensor; that row then has no IDKRX value.
std::string sqlUltimoApontamento(const std::string& empresas, int codMaquina) {
  return "select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM, TMAQUINA.CODIGO as COD_MAQUINA, TMAQUINA.NOME as "
         "NOME_MAQUINA, TMAQUINA.SENSORIZADA, TSENSOR.IDKRX "
         "from TCTRL_PH "
         "inner join TMAQUINA on (TCTRL_PH.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and "
         "(TCTRL_PH.COD_MAQUINA = TMAQUINA.CODIGO) "
         "left join TSENSOR on (TSENSOR.CODIGO = TMAQUINA.COD_SENSOR) "
         "where (TCTRL_PH.COD_EMPRESA in " +
         empresas + ") and (TCTRL_PH.COD_MAQUINA = " + std::to_string(codMaquina) +
         ") order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc";
}

// Counts the machine's open bookings over the given companies; VerificarMaquinaParada goes on only
// when the count is zero.
int contarApontamentosAbertos(db::Connection& conn, const std::string& empresas, int codMaquina) {
  db::Query q = foundation::SelectSql(
      conn, "select count(*) as CONTAGEM from TAPONTA_ABERTO where (TAPONTA_ABERTO.COD_EMPRESA in " + empresas +
                ") and (TAPONTA_ABERTO.COD_MAQUINA = " + std::to_string(codMaquina) + ")");
  return static_cast<int>(q.field("CONTAGEM").asInteger());
}

}  // namespace

// Reads only company 1's fact configurations, ordered by CODIGO. ObterCfgFatoRelevante searches
// this list linearly and reloads it whole after adding a missing entry.
std::vector<foundation::RCfgFatoRelevante> CarregarCfgFatosRelevantes(db::Connection& conn) {
  std::vector<foundation::RCfgFatoRelevante> lista;
  db::Query q = foundation::SelectSql(
      conn,
      "select TCFG_FATOS_RELEVANTES.COD_EMPRESA, TCFG_FATOS_RELEVANTES.CODIGO, TCFG_FATOS_RELEVANTES.ATIVO, "
      "TCFG_FATOS_RELEVANTES.DESCRICAO, cast(TCFG_FATOS_RELEVANTES.OBS as varbinary(max)) as OBS, "
      "TCFG_FATOS_RELEVANTES.INTERVALO_VERIFICACAO, TCFG_FATOS_RELEVANTES.INTERVALO_REENVIO, "
      "TCFG_FATOS_RELEVANTES.TEMPO from TCFG_FATOS_RELEVANTES where (TCFG_FATOS_RELEVANTES.COD_EMPRESA = 1) "
      "order by TCFG_FATOS_RELEVANTES.CODIGO");
  for (; !q.eof(); q.next()) {
    foundation::RCfgFatoRelevante cfg;
    cfg.CodEmpresa = static_cast<int>(q.field("COD_EMPRESA").asInteger());
    cfg.Codigo = static_cast<int>(q.field("CODIGO").asInteger());
    // Only ATIVO equal to 1 counts as active; any other value read disables the fact.
    cfg.Ativo = q.field("ATIVO").asInteger() == 1;
    cfg.Descricao = q.field("DESCRICAO").asString();
    // Read as bytes: SQL Server refuses to convert an image column to text, and the column is image on
    // some databases. Written in UTF-8 or in the suite's code page.
    const std::string obs = q.field("OBS").asString();
    // Text that is not valid UTF-8 is taken as code page 1252 and converted.
    cfg.Obs = base::IsValidUtf8(obs) ? obs : base::Cp1252ToUtf8(obs);
    cfg.IntervaloVerificacao = timeOf(q.field("INTERVALO_VERIFICACAO").asDateTime());
    cfg.IntervaloReenvio = timeOf(q.field("INTERVALO_REENVIO").asDateTime());
    cfg.Tempo = timeOf(q.field("TEMPO").asDateTime());
    lista.push_back(std::move(cfg));
  }
  return lista;
}

// Builds the insert for one fact but does not execute it. GravarFatoRelevante runs it once, and
// the engine's retry loop builds it again on a fresh connection for each attempt.
db::Query InsercaoFatoRelevante(db::Connection& conn, TFatoRelevante& fato, int tipoCampoBlob) {
  // Without a picture, the IMAGEM column and its parameter are left out of both lists, so no empty
  // blob is bound.
  const bool comImagem = !fato.IMAGEM().empty();
  std::string sql = "insert into TFATOS_RELEVANTES\n(\nCOD_EMPRESA,\nCODIGO,\nAREA,\nCOD_MAQUINA,\nNOME_MAQUINA,\n"
                    "DATA_HORA,\n";
  if (comImagem) sql += "IMAGEM,\n";
  sql += "GRAVIDADE,\nDESCRICAO,\nCONTROLE1,\nCONTROLE2,\nCONTROLE3,\nCONTROLE4,\nCONTROLE5\n) values (\n"
         ":COD_EMPRESA,\n:CODIGO,\n:AREA,\n:COD_MAQUINA,\n:NOME_MAQUINA,\n:DATA_HORA,\n";
  if (comImagem) sql += ":IMAGEM,\n";
  sql += ":GRAVIDADE,\n";
  // With tipoCampoBlob 1 the description goes through convert(varbinary(max), ...); with any other
  // value it is bound as given.
  sql += tipoCampoBlob == 1 ? "convert(varbinary(max), :DESCRICAO),\n" : ":DESCRICAO,\n";
  sql += ":CONTROLE1,\n:CONTROLE2,\n:CONTROLE3,\n:CONTROLE4,\n:CONTROLE5\n)";

  // A blank code is replaced by a new GUID in the caller's own fact, so the caller can report the
  // code it was stored under, and a later retry of the same fact reuses it.
  if (foundation::TextoVazio(fato.FCODIGO)) fato.FCODIGO = foundation::TKRXGuid::New();

  db::Query q(conn, sql);
  q.bind("COD_EMPRESA", fato.FCOD_EMPRESA);
  q.bind("CODIGO", fato.FCODIGO);
  q.bind("AREA", fato.FAREA);
  q.bind("COD_MAQUINA", fato.FCOD_MAQUINA);
  q.bind("NOME_MAQUINA", fato.FNOME_MAQUINA);
  q.bind("DATA_HORA", db::Value::date(fato.FDATA_HORA));
  if (comImagem) q.bind("IMAGEM", fato.IMAGEM());
  q.bind("GRAVIDADE", fato.FGRAVIDADE);
  q.bind("DESCRICAO", fato.FDESCRICAO);
  q.bind("CONTROLE1", fato.FCONTROLE1);
  q.bind("CONTROLE2", fato.FCONTROLE2);
  q.bind("CONTROLE3", fato.FCONTROLE3);
  q.bind("CONTROLE4", fato.FCONTROLE4);
  q.bind("CONTROLE5", fato.FCONTROLE5);
  return q;
}

std::string GravarFatoRelevante(db::Connection& conn, TFatoRelevante& fato, int tipoCampoBlob,
                                const std::function<void(const std::string&)>& log) {
  // The query is held in an optional so that a failure while building it and a failure while
  // executing it are handled apart.
  std::optional<db::Query> q;
  try {
    q.emplace(InsercaoFatoRelevante(conn, fato, tipoCampoBlob));
  } catch (const std::exception&) {
    // Anything but the insert itself failing: the fact was not stored and has no code to report.
    return {};
  }
  // An execute failure is logged as three lines, the middle one empty, and the code is still
  // returned. Only a failure while building returns an empty string.
  try {
    q->execute();
    log("\tFato relevante gerado: \"" + fato.FDESCRICAO + "\"");
  } catch (const std::exception& e) {
    log("\t\tErro ao inserir fato relevante \"" + fato.FDESCRICAO + "\"!");
    log("");
    log(std::string("\t\t") + e.what());
  }
  return fato.FCODIGO;
}

// Holds references to the connection and the engine state, so the object must not outlive either
// of them.
TGeracaoFatosRelevantes::TGeracaoFatosRelevantes(db::Connection& conn, TEstadoFatosRelevantes& estado,
                                                 int tipoCampoBlob, Log log, Publicar publicar)
    : conn_(conn), estado_(estado), tipoCampoBlob_(tipoCampoBlob), log_(std::move(log)),
      publicar_(std::move(publicar)) {}

// Pruning runs first and is not guarded here, so an exception from it skips both checks. Machine
// checks come before type checks.
void TGeracaoFatosRelevantes::Executar() {
  ApagarFatosAntigos();
  VerificarMaquinas();
  VerificarTiposMaquina();
}

void TGeracaoFatosRelevantes::ApagarFatosAntigos() {
  log("\tApagando fatos relevantes antigos...");
  // The count query is closed before the delete runs on the same connection.
  db::Query q = foundation::SelectSql(conn_, "select count(*) as contagem from TFATOS_RELEVANTES");
  const auto contagem = q.field("contagem").asInteger();
  q.close();
  if (contagem > kLimiteFatos) {
    // Keeps the 4000 codes with the newest DATA_HORA and deletes all other rows, across every
    // company.
    foundation::ExecutaSql(conn_,
                           "delete from TFATOS_RELEVANTES where TFATOS_RELEVANTES.CODIGO not in ( select top 4000 "
                           "TFATOS_RELEVANTES.CODIGO from TFATOS_RELEVANTES order by DATA_HORA desc )");
    log("\t\t4000 fatos relevantes antigos apagados com sucesso!");
  } else {
    log("\t\tNão foi necessário apagar os fatos relevantes antigos");
  }
}

void TGeracaoFatosRelevantes::VerificarMaquinas() {
  // The company list is fetched once per TGeracaoFatosRelevantes and then reused by every check of
  // the run.
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  struct Maquina {
    int codigo;
    std::string nome;
    bool gargalo, formador, ociosidade;
  };
  std::vector<Maquina> maquinas;
  {
    // Only active machines of company 1 flagged DDO_GERAR_FATO_RELEVANTE are checked. The left
    // join keeps a machine without a KPI row, whose three flags are then read from NULL columns.
    db::Query q = foundation::SelectSql(
        conn_,
        "select TMAQUINA.CODIGO, TMAQUINA.NOME, TKPI_MAQUINA.GARGALO, TKPI_MAQUINA.FORMADOR_GARGALO, "
        "TKPI_MAQUINA.PREVISAO_OCIOSIDADE from TMAQUINA left join TKPI_MAQUINA on (TKPI_MAQUINA.COD_EMPRESA = "
        "TMAQUINA.COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = TMAQUINA.CODIGO) where (TMAQUINA.COD_EMPRESA = '1') "
        "and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TMAQUINA.DDO_GERAR_FATO_RELEVANTE, 0) = 1)");
    // The whole list is read before any check, so no result set stays open while the checks query
    // and insert.
    for (; !q.eof(); q.next()) {
      maquinas.push_back({static_cast<int>(q.field("CODIGO").asInteger()), q.field("NOME").asString(),
                          q.field("GARGALO").asInteger() == 1, q.field("FORMADOR_GARGALO").asInteger() == 1,
                          q.field("PREVISAO_OCIOSIDADE").asInteger() == 1});
    }
  }
  const std::string total = std::to_string(maquinas.size());
  for (std::size_t i = 0; i < maquinas.size(); ++i) {
    const Maquina& m = maquinas[i];
    const std::string codigo = std::to_string(m.codigo);
    log("\tAnalisando fatos relevantes da máquina \"" + m.nome + "\" (" + std::to_string(i + 1) + "/" + total +
        ")...");
    // Each check runs in its own try block: a failing check logs its error, and the next check and
    // the next machine still run.
    const auto passo = [&](const char* titulo, const std::string& erro, const std::function<void()>& corpo) {
      log(titulo);
      try {
        corpo();
      } catch (const std::exception& e) {
        log(erro);
        log(std::string("\t") + e.what());
      }
    };
    passo("\t\tValidando tempo de operação...",
          "\tErro ao verificar tempo de operações da máquina (Máquina: " + codigo + ")",
          [&] { VerificarTempoOperacoes(m.codigo); });
    passo("\t\tValidando máquina parada sem PP...",
          "\tErro ao verificar máquina parada sem PP! (Máquina: " + codigo + ")",
          [&] { VerificarMaquinaParada(m.codigo); });
    passo("\t\tValidando máquina trabalhando sem PP...",
          "\tErro ao verificar máquina trabalhando sem PP! (Máquina: " + codigo + ")",
          [&] { VerificarMaquinaTrabalhando(m.codigo); });
    // The bottleneck flags come from the KPI row read above; nothing is recomputed here.
    passo("\t\tValidando máquina como gargalo...",
          "\tErro ao verificar máquina como gargalo! (Máquina: " + codigo + ")",
          [&] { VerificarMaquinaGargalo(m.codigo, m.nome, m.gargalo, m.ociosidade, m.formador); });
  }
}

void TGeracaoFatosRelevantes::VerificarTiposMaquina() {
  struct Tipo {
    int codigo;
    std::string tipo;
    bool formador, gargalo, ociosidade;
  };
  std::vector<Tipo> tipos;
  {
    // Same filter as for machines, on TTP_MAQU, with the flags taken from TKPI_TP_MAQU.
    db::Query q = foundation::SelectSql(
        conn_,
        "select TTP_MAQU.CODIGO, TTP_MAQU.TIPO, TKPI_TP_MAQU.FORMADOR_GARGALO, TKPI_TP_MAQU.GARGALO, "
        "TKPI_TP_MAQU.PREVISAO_OCIOSIDADE from TTP_MAQU left join TKPI_TP_MAQU on (TTP_MAQU.COD_EMPRESA = "
        "TKPI_TP_MAQU.COD_EMPRESA) and (TTP_MAQU.CODIGO = TKPI_TP_MAQU.COD_TP_MAQU) where (TTP_MAQU.COD_EMPRESA = "
        "'1') and (coalesce(TTP_MAQU.INATIVO, 0) = 0) and (coalesce(TTP_MAQU.DDO_GERAR_FATO_RELEVANTE, 0) = 1)");
    for (; !q.eof(); q.next()) {
      tipos.push_back({static_cast<int>(q.field("CODIGO").asInteger()), q.field("TIPO").asString(),
                       q.field("FORMADOR_GARGALO").asInteger() == 1, q.field("GARGALO").asInteger() == 1,
                       q.field("PREVISAO_OCIOSIDADE").asInteger() == 1});
    }
  }
  const std::string total = std::to_string(tipos.size());
  for (std::size_t i = 0; i < tipos.size(); ++i) {
    const Tipo& t = tipos[i];
    log("\tAnalisando fatos relevantes do tipo de serviço \"" + t.tipo + "\" (" + std::to_string(i + 1) + "/" +
        total + ")...");
    log("\t\tValidando tipo de serviço como gargalo...");
    // A failing type is logged, and the loop goes on with the next one.
    try {
      VerificarTipoGargalo(t.codigo, t.tipo, t.gargalo, t.ociosidade, t.formador);
    } catch (const std::exception& e) {
      log("\tErro ao verificar tipo de serviço como gargalo! (Tipo de serviço: " + std::to_string(t.codigo) + ")");
      log(std::string("\t") + e.what());
    }
  }
}

void TGeracaoFatosRelevantes::VerificarTempoOperacoes(int codMaquina) {
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  // Called once per machine, so the set-up stop reason is read once per machine.
  const int motivoSetup = foundation::ObterMotivoParadaSetup(conn_);
  struct Candidato {
    int fato;
    TDateTime decorrido;
    TDateTime excedente;
    std::string maquina, apelido, processo, os;
    int codMaquina;
    std::int64_t funcionario;
  };
  std::vector<Candidato> candidatos;
  {
    db::Query q = foundation::SelectSql(conn_, sqlApontamentosAbertos(empresas_, codMaquina, true));
    // One "now" serves all bookings of this query, so their elapsed times share a reference.
    const TDateTime agora = now();
    for (; !q.eof(); q.next()) {
      // Elapsed time is now minus the start built from DATA and INICIO, in days: a booking started
      // 4 hours ago gives about 0.1667.
      const TDateTime inicio = foundation::dateFromTwoColumns(q.field("DATA").asDateTime(), q.field("INICIO").asDateTime());
      const TDateTime decorrido = agora - inicio;
      Candidato c{0, decorrido, 0.0, q.field("NOME_MAQUINA").asString(), q.field("APELIDO_FUNCIONARIO").asString(),
                  q.field("COD_PROCESSO").asString(), q.field("COD_OS_COMPLETO").asString(),
                  static_cast<int>(q.field("COD_MAQUINA").asInteger()), q.field("COD_FUNCIONARIO").asInteger()};
      // Each booking gets at most one class, tested in order: set-up type against
      // TEMPO_SETUP_TIME, then a stop-reason type, then production against TOTAL_HRS.
      if (q.field("COD_TP_SERVICO").asInteger() == motivoSetup) {
        const TDateTime previsto = q.field("TEMPO_SETUP_TIME").asDateTime();
        if (decorrido > previsto) {
          c.fato = frSetupUltrapassado;
          c.excedente = decorrido - previsto;
        }
      } else if (q.field("MOTIVO_PARADA_TP_SERVICO").asInteger() == 1) {
        c.fato = frMotivoParadaLongo;
        c.excedente = decorrido;
      } else {
        // TOTAL_HRS is in hours and is divided by 24 to compare in days. 3 hours is 0.125, so a
        // booking 4 hours old exceeds it by about 0.0417, which is one hour.
        const TDateTime previsto = q.field("TOTAL_HRS").asFloat() / 24.0;
        if (decorrido > previsto) {
          c.fato = frOperacaoUltrapassada;
          c.excedente = decorrido - previsto;
        }
      }
      // fato stays 0 for a booking within its forecast, and such bookings are dropped.
      if (c.fato != 0) candidatos.push_back(std::move(c));
    }
  }
  // Candidates are evaluated only after the booking query has gone out of scope, since
  // AvaliarFatoRelevante queries and inserts on the same connection.
  for (const Candidato& c : candidatos) {
    const char* formato = c.fato == frSetupUltrapassado   ? kTextoSetup
                          : c.fato == frMotivoParadaLongo ? kTextoParada
                                                          : kTextoOperacao;
    const std::string texto =
        formatar(formato, {c.maquina, c.apelido, c.processo, c.os, foundation::TextoDuracao(c.excedente)});
    TAlertaFato alerta;
    // The alert carries the employee code, the full order code and the process code. Mensagem is
    // filled with the stored fact's code later.
    alerta.Parametro1 = std::to_string(c.funcionario);
    alerta.Parametro2 = c.os;
    alerta.Parametro3 = c.processo;
    // The full elapsed time, not the excess, is passed as the time AvaliarFatoRelevante may
    // compare with the configured Tempo.
    AvaliarFatoRelevante(c.fato, c.codMaquina, false, c.maquina, texto, c.decorrido, alerta);
  }
}

void TGeracaoFatosRelevantes::VerificarMaquinaParada(int codMaquina) {
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  // A machine with any open booking is not stopped, so nothing is raised.
  if (contarApontamentosAbertos(conn_, empresas_, codMaquina) >= 1) return;
  std::string nome, idkrx;
  bool sensorizada = false;
  TDateTime fim = 0.0;
  int codigo = 0;
  {
    db::Query q = foundation::SelectSql(conn_, sqlUltimoApontamento(empresas_, codMaquina));
    // A machine that never had a closed booking raises nothing.
    if (q.eof()) return;
    fim = foundation::dateFromTwoColumns(q.field("DATA_FIM").asDateTime(), q.field("FIM").asDateTime());
    nome = q.field("NOME_MAQUINA").asString();
    codigo = static_cast<int>(q.field("COD_MAQUINA").asInteger());
    sensorizada = q.field("SENSORIZADA").asInteger() == 1;
    idkrx = q.field("IDKRX").asString();
  }
  const TDateTime agora = now();
  if (sensorizada) {
    // For a sensorised machine, the shift calendar keyed by its sensor's IDKRX is searched at now.
    // Outside the shift nothing is raised; when no interval matches, the check goes on.
    const auto* intervalo = foundation::PesquisaIntervaloTurno(estado_.FListaTurnos, idkrx, agora);
    if (intervalo != nullptr && intervalo->FTipoTurnoMaquina == foundation::ETipoTurnoMaquina::wsForaDoTurno) return;
  }
  // Stopped time runs from the end of the last closed booking: an end at 08:00 with now at 11:30
  // gives 3.5 hours.
  const TDateTime decorrido = agora - fim;
  AvaliarFatoRelevante(frMaquinaParada, codigo, false, nome,
                       formatar(kTextoMaquinaParada, {nome, foundation::TextoDuracao(decorrido)}), decorrido, {});
}

void TGeracaoFatosRelevantes::VerificarMaquinaTrabalhando(int codMaquina) {
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  std::string nome;
  int codigo = 0;
  {
    // Goes on only for a sensorised, active machine of company 1 whose sensor last reported
    // "Trabalhando".
    db::Query q = foundation::SelectSql(
        conn_, "select top 1 TMAQUINA.NOME as NOME_MAQUINA, TMAQUINA.CODIGO as COD_MAQUINA, TSENSOR.* from TSENSOR "
               "inner join TMAQUINA on (TSENSOR.CODIGO = TMAQUINA.COD_SENSOR) where (TSENSOR.ULTIMO_REG_OPERACAO = "
               "'Trabalhando') and (TMAQUINA.COD_EMPRESA = 1) and (TMAQUINA.CODIGO = " +
                   std::to_string(codMaquina) +
                   ") and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TMAQUINA.SENSORIZADA, 0) = 1)");
    if (q.eof()) return;
    nome = q.field("NOME_MAQUINA").asString();
    codigo = static_cast<int>(q.field("COD_MAQUINA").asInteger());
  }
  {
    db::Query q = foundation::SelectSql(conn_, sqlApontamentosAbertos(empresas_, codMaquina, false));
    // Any open booking means the work is booked, so nothing is raised.
    if (!q.eof()) return;
  }
  // The text shows how long the machine has gone without a booking: since the end of its last closed
  // booking ("00:00:00" when it never had one).
  TDateTime semApontamento = 0.0;
  {
    db::Query q = foundation::SelectSql(
        conn_, "select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where (TCTRL_PH.COD_EMPRESA in " +
                   empresas_ + ") and (TCTRL_PH.COD_MAQUINA = " + std::to_string(codMaquina) +
                   ") order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc");
    if (!q.eof()) {
      semApontamento =
          now() - foundation::dateFromTwoColumns(q.field("DATA_FIM").asDateTime(), q.field("FIM").asDateTime());
      // An end later than now is clamped to zero rather than shown as a negative duration.
      if (semApontamento < 0) semApontamento = 0.0;
    }
  }
  // The time passed is 0.0; the duration only goes into the text.
  AvaliarFatoRelevante(frTrabalhandoSemApontamento, codigo, false, nome,
                       formatar(kTextoTrabalhando, {nome, foundation::TextoDuracao(semApontamento)}), 0.0, {});
}

// Raises up to three independent facts from the KPI flags, each through its own gates, always with
// time 0.0.
void TGeracaoFatosRelevantes::VerificarMaquinaGargalo(int codMaquina, const std::string& nome, bool gargalo,
                                                      bool ociosidade, bool formador) {
  if (gargalo) AvaliarFatoRelevante(frMaquinaGargalo, codMaquina, false, nome, formatar(kTextoGargalo, {nome}), 0.0, {});
  if (ociosidade) {
    AvaliarFatoRelevante(frMaquinaOciosidade, codMaquina, false, nome, formatar(kTextoOciosidade, {nome}), 0.0, {});
  }
  if (formador) {
    AvaliarFatoRelevante(frMaquinaFormadoraGargalo, codMaquina, false, nome, formatar(kTextoFormador, {nome}), 0.0,
                         {});
  }
}

void TGeracaoFatosRelevantes::VerificarTipoGargalo(int codTipo, const std::string& tipo, bool gargalo,
                                                   bool ociosidade, bool formador) {
  // Same as for machines, but with porTipo true, so the send table is keyed by service type.
  if (gargalo) AvaliarFatoRelevante(frTipoGargalo, codTipo, true, tipo, formatar(kTextoTipoGargalo, {tipo}), 0.0, {});
  if (ociosidade) {
    AvaliarFatoRelevante(frTipoOciosidade, codTipo, true, tipo, formatar(kTextoTipoOciosidade, {tipo}), 0.0, {});
  }
  if (formador) {
    AvaliarFatoRelevante(frTipoFormadorGargalo, codTipo, true, tipo, formatar(kTextoTipoFormador, {tipo}), 0.0, {});
  }
}

// Returns a pointer into FCfgFatoRelevanteList. A missing code gets a default row for
// kEmpresaPadrao, and the list is reloaded, which invalidates pointers taken before; if the code
// is still missing, the result is null.
const foundation::RCfgFatoRelevante* TGeracaoFatosRelevantes::ObterCfgFatoRelevante(int codFato) {
  const auto procurar = [&]() -> const foundation::RCfgFatoRelevante* {
    for (const auto& cfg : estado_.FCfgFatoRelevanteList) {
      if (cfg.Codigo == codFato) return &cfg;
    }
    return nullptr;
  };
  if (const auto* cfg = procurar()) return cfg;
  foundation::InserirCfgFatoRelevantePadrao(conn_, foundation::kEmpresaPadrao, codFato);
  estado_.FCfgFatoRelevanteList = CarregarCfgFatosRelevantes(conn_);
  return procurar();
}

bool TGeracaoFatosRelevantes::VerificarIntervaloVerificacao(int codFato, int codigo, bool porTipo,
                                                            TDateTime intervalo) {
  std::lock_guard lock(g_travaVerificacao);
  const TDateTime agora = now();
  // An entry matches on the fact code and on the machine or type code, with the other code 0; the
  // first match decides.
  for (TUltimoEnvio& envio : estado_.FListaUltimosEnvios) {
    const int chave = porTipo ? envio.cod_tp_servico : envio.cod_maquina;
    const int outra = porTipo ? envio.cod_maquina : envio.cod_tp_servico;
    if (envio.cod_fato_relevante != codFato || chave != codigo || outra != 0) continue;
    // Whole durations: a gap of a day and more passes, whatever its time of day.
    if (toMilliseconds(agora - envio.data) <= toMilliseconds(intervalo)) return false;
    // The stamp moves only once the interval has passed. With 00:30:00 and a last send at 10:00, a
    // call at 10:20 is refused and one at 10:31 passes and becomes the new last send.
    envio.data = agora;
    return true;
  }
  // The first call for a fact and code passes and adds the entry, with the code in the machine or
  // type slot according to porTipo.
  estado_.FListaUltimosEnvios.push_back({codFato, porTipo ? 0 : codigo, porTipo ? codigo : 0, agora});
  return true;
}

bool TGeracaoFatosRelevantes::VerificarIntervaloReenvio(int codFato, int codigo, TDateTime intervalo) {
  // Finds company 1's newest stored fact with this code in COD_MAQUINA and the fact code as
  // CONTROLE1 text, which is how InserirFatoRelevante writes both machine and type facts.
  db::Query q = foundation::SelectSql(
      conn_, "select top 1 TFATOS_RELEVANTES.DATA_HORA from TFATOS_RELEVANTES where (TFATOS_RELEVANTES.COD_EMPRESA = "
             "1) and (TFATOS_RELEVANTES.COD_MAQUINA = " +
                 std::to_string(codigo) + ") and (TFATOS_RELEVANTES.CONTROLE1 = '" + std::to_string(codFato) +
                 "') order by TFATOS_RELEVANTES.DATA_HORA desc");
  // With no earlier stored fact the gate passes; otherwise the gap must be strictly longer than
  // the resend interval.
  if (q.eof()) return true;
  return toMilliseconds(now() - q.field("DATA_HORA").asDateTime()) > toMilliseconds(intervalo);
}

bool TGeracaoFatosRelevantes::AvaliarFatoRelevante(int codFato, int codigo, bool porTipo, const std::string& nome,
                                                   const std::string& descricao, TDateTime tempo,
                                                   const TAlertaFato& alerta) {
  const foundation::RCfgFatoRelevante* cfg = ObterCfgFatoRelevante(codFato);
  // A missing or inactive configuration drops the fact before any state changes.
  if (cfg == nullptr || !cfg->Ativo) return false;
  const foundation::RCfgFatoRelevante config = *cfg;  // the list may be reloaded below
  // The in-memory verification stamp is taken before the time and resend gates, so a fact refused
  // by those still waits a full verification interval.
  if (!VerificarIntervaloVerificacao(codFato, codigo, porTipo, config.IntervaloVerificacao)) return false;
  // Only fact codes from frSetupUltrapassado to frMaquinaParada are held to the configured Tempo,
  // and their time must exceed it strictly.
  const bool comTempo = codFato >= frSetupUltrapassado && codFato <= frMaquinaParada;
  if (comTempo && toMilliseconds(tempo) <= toMilliseconds(config.Tempo)) return false;
  // The resend gate reads the database last, after the in-memory checks.
  if (!VerificarIntervaloReenvio(codFato, codigo, config.IntervaloReenvio)) return false;

  TAlertaFato mensagem = alerta;
  // Generated facts always get gravity 5. The stored code becomes the alert's Mensagem, and then
  // the alert is published.
  mensagem.Mensagem = InserirFatoRelevante(codFato, nome, descricao, codigo, 5, now());
  publicar_(mensagem);
  return true;
}

std::string TGeracaoFatosRelevantes::InserirFatoRelevante(int pCodFatoRelevante, const std::string& pNomeMaquina,
                                                          const std::string& pDescricao, int pCodMaquina,
                                                          int pGravidade, TDateTime pDataHora,
                                                          const std::string& pControle2,
                                                          const std::string& pControle3,
                                                          const std::string& pControle4,
                                                          const std::string& pControle5) {
  // Every generated fact gets a fresh GUID, area "Produção" and company kEmpresaPadrao. CONTROLE1
  // holds the fact code in decimal, which VerificarIntervaloReenvio matches on.
  TFatoRelevante fato;
  fato.FCOD_EMPRESA = foundation::kEmpresaPadrao;
  fato.FCODIGO = foundation::TKRXGuid::New();
  fato.FAREA = "Produção";
  fato.FCOD_MAQUINA = pCodMaquina;
  fato.FNOME_MAQUINA = pNomeMaquina;
  fato.FDATA_HORA = pDataHora;
  fato.FGRAVIDADE = pGravidade;
  fato.FDESCRICAO = pDescricao;
  fato.FCONTROLE1 = std::to_string(pCodFatoRelevante);
  fato.FCONTROLE2 = pControle2;
  fato.FCONTROLE3 = pControle3;
  fato.FCONTROLE4 = pControle4;
  fato.FCONTROLE5 = pControle5;
  // The code is kept before storing and returned whatever GravarFatoRelevante does, since its
  // result is not used.
  const std::string codigo = fato.FCODIGO;
  GravarFatoRelevante(conn_, fato, tipoCampoBlob_, log_);
  return codigo;
}

}  // namespace krx::engines::facts
