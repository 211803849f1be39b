// The steps of a task-list run around the generation: settings, machine options, the pure calculations
// (time text, urgency, grouping and renumbering of a queue) and the run in its order.
#include "engines/ddo/ddo_calc.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

#include "base/clock.h"
#include "engines/ddo/ddo_sql.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/processos.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace krx::engines::ddo {

// Maps the stored grouping code to a qualified column. For example, 7 gives "TOS.CAMPO_ADICIONAL3"
// and 16 gives "TOS_AUX.CAMPO_ADICIONAL2". Any code outside 1..23, including 0, falls back to
// TOS_AUX.CAMPO_ADICIONAL10.
std::string CampoAgrupamento(std::int64_t codigo) {
  if (codigo == 1) return "TOS_AUX.COD_PECAS";
  if (codigo == 2) return "TOS_AUX.N_DESENHO";
  if (codigo == 3) return "TLISTA_TAREFA.COD_INTERNO_PRODUTO";
  if (codigo == 4) return "TLISTA_TAREFA.COD_ORCAMENTOS";
  if (codigo >= 5 && codigo <= 14) return "TOS.CAMPO_ADICIONAL" + std::to_string(codigo - 4);
  if (codigo >= 15 && codigo <= 23) return "TOS_AUX.CAMPO_ADICIONAL" + std::to_string(codigo - 14);
  return "TOS_AUX.CAMPO_ADICIONAL10";
}

// Reads only the first row of the settings query. When there is no row, every column reads as 0:
// the service is inactive, every option is off, and the grouping field takes the fallback column
// of code 0.
foundation::RCfgServico LerCfgServico(db::Connection& conn) {
  foundation::RCfgServico cfg;
  auto q = foundation::SelectSql(conn, sql::kCfgServico);
  const bool linha = !q.eof();
  auto inteiro = [&](const char* coluna) -> std::int64_t { return linha ? q.field(coluna).asInteger() : 0; };
  const auto ativo = inteiro("DDO_ATIVO");
  // The service counts as active for the values 1 and 2; any other value turns it off.
  cfg.DDO_ATIVO = ativo == 1 || ativo == 2;
  cfg.DDO_OTIMIZAR_COM_QNTS_OP = static_cast<int>(inteiro("DDO_OTIMIZAR_COM_QNTS_OP"));
  cfg.DDO_METODO_DISTR_OP = static_cast<int>(inteiro("DDO_METODO_DISTR_OP"));
  cfg.DDO_AGRUPAR_OS = inteiro("DDO_AGRUPAR_OS") == 1;
  cfg.DDO_AGRUPAR_OS_CAMPO = CampoAgrupamento(inteiro("DDO_AGRUPAR_OS_CAMPO"));
  cfg.DDO_TP_TEMPO_ATRAVESSA = static_cast<int>(inteiro("DDO_TP_TEMPO_ATRAVESSA"));
  cfg.DDO_UTILIZAR_TRANSF_LOTE = inteiro("DDO_UTILIZAR_TRANSF_LOTE") == 1;
  cfg.DDO_TRAVAR_TAREFAS_INI = inteiro("DDO_TRAVAR_TAREFAS_INI") == 1;
  cfg.DDO_CONSID_DT_ENTREGA_MAT = inteiro("DDO_CONSID_DT_ENTREGA_MAT") == 1;
  cfg.DDO_IGNORA_MAT_CANCEL_COM = inteiro("DDO_IGNORA_MAT_CANCEL_COM") == 1;
  return cfg;
}

// Reads one entry per machine row, in query order. RecalcularSequencias and TravarPrimeiraTarefa
// walk this list, so a machine missing here is not renumbered or locked.
std::vector<OpcaoMaquina> LerOpcoesMaquinas(db::Connection& conn) {
  std::vector<OpcaoMaquina> maquinas;
  for (auto q = foundation::SelectSql(conn, sql::kOpcoesMaquinas); !q.eof(); q.next()) {
    OpcaoMaquina m;
    m.COD_EMPRESA = static_cast<int>(q.field("COD_EMPRESA").asInteger());
    m.COD_MAQUINA = static_cast<int>(q.field("CODIGO").asInteger());
    m.DDO_CONSID_INI_MAIS_CEDO = static_cast<int>(q.field("DDO_CONSID_INI_MAIS_CEDO").asInteger());
    m.DDO_CONSID_DT_ENTREGA_MAT = static_cast<int>(q.field("DDO_CONSID_DT_ENTREGA_MAT").asInteger());
    m.DDO_CONSID_DEPEND_ORDENS = static_cast<int>(q.field("DDO_CONSID_DEPEND_ORDENS").asInteger());
    m.DDO_AGUARDAR_OP_ANTERIOR = static_cast<int>(q.field("DDO_AGUARDAR_OP_ANTERIOR").asInteger());
    maquinas.push_back(m);
  }
  return maquinas;
}

namespace {

// Accepts a part only when it is non-empty after trimming and is an integer taken whole. "07"
// gives 7, while "7a", " " or "" throw invalid_argument.
long long parteTempo(std::string_view texto) {
  const std::string parte = foundation::trim(texto);
  long long valor = 0;
  const auto [fim, erro] = std::from_chars(parte.data(), parte.data() + parte.size(), valor);
  if (parte.empty() || erro != std::errc() || fim != parte.data() + parte.size()) {
    throw std::invalid_argument("'" + parte + "' is not a valid integer value");
  }
  return valor;
}

// Pads only 0..9 to two digits. Negative values and values of 10 or more are written as they are.
std::string doisDigitos(long long valor) {
  if (valor == 0) return "00";
  if (valor > 0 && valor < 10) return "0" + std::to_string(valor);
  return std::to_string(valor);
}

}  // namespace

// Subtracts the setup time from an "h:m:s" total by field, borrowing one from the next field up
// when seconds or minutes go negative. For example, "10:30:15" minus a setup of 00:45:20 gives
// s=-5→55 with m=29, then m=29-45=-16→44 with h=9, so the result is "09:44:55". A text that does
// not split into three parts, or a part that is not an integer, throws. A negative hour result is
// clamped to "00:00:00".
std::string CalcularTempoOperacao(std::string_view totalHrsTime, TDateTime tempoSetup) {
  std::vector<std::string> partes;
  if (foundation::DividirTexto(totalHrsTime, partes, ':') != 3) {
    throw std::invalid_argument("'" + std::string(totalHrsTime) + "' is not a valid time");
  }
  long long h = parteTempo(partes[1]);
  long long m = parteTempo(partes[2]);
  long long s = parteTempo(partes[3]);
  const TimeParts setup = decodeTime(tempoSetup);
  s -= setup.second;
  if (s < 0) {
    s += 60;
    --m;
  }
  m -= setup.minute;
  if (m < 0) {
    m += 60;
    --h;
  }
  h -= setup.hour;
  if (h < 0) return "00:00:00";
  return doisDigitos(h) + ":" + doisDigitos(m) + ":" + doisDigitos(s);
}

// Splits the planned span into thirds and returns 0, 1 or 2 for where `agora` falls. The span is
// measured in whole seconds, less the amount taken from the total-hours text. For example, with
// inicio at 0, termino one day later and that amount 0, the third is 28800 s. Without an earlier
// booking, the thresholds are inicio+8h and inicio+16h. With a first booking, they become
// termino-8h and termino, so level 2 is reached only at the end.
int CalcularNivelUrgencia(TDateTime inicio, TDateTime termino, TDateTime primeiroApont, std::string_view totalHrsTime,
                          TDateTime agora) {
  const double segundosDia = 86400.0;
  const long long span = std::llround(std::fabs(termino - inicio) * segundosDia);
  const long long d = static_cast<long long>(std::trunc(foundation::HorasDeTexto(totalHrsTime) / 24 / 60));
  const long long terco = (span - d) / 3;
  TDateTime t1 = 0, t2 = 0;
  if (primeiroApont > 10000) {
    t1 = termino - terco / segundosDia;
    t2 = termino;
  } else {
    t1 = inicio + terco / segundosDia;
    t2 = t1 + terco / segundosDia;
  }
  // Compared to the millisecond, so that a threshold computed from whole seconds is met exactly.
  const auto agoraMs = toMilliseconds(agora);
  if (agoraMs < toMilliseconds(t1)) return 0;
  if (agoraMs < toMilliseconds(t2)) return 1;
  return 2;
}

// Moves the tasks whose value shares a '|' piece with the reference list to the front. Locked
// tasks keep their sequence and restart the counter from it. Matching tasks take the next numbers,
// and the rest are parked at 9999.
void AgruparFila(std::vector<TarefaAgrupamento>& fila, const std::vector<std::string>& referencia) {
  constexpr int kSemPosicao = 9999;
  auto combina = [&](const std::string& valor) {
    for (const auto& peca : foundation::ObterListaTexto('|', valor)) {
      if (peca.empty()) continue;
      if (std::find(referencia.begin(), referencia.end(), peca) != referencia.end()) return true;
    }
    return false;
  };
  int n = 0;
  for (auto& t : fila) {
    if (t.travada) {
      t.SEQUENCIA_NOVA = t.SEQUENCIA;
      n = t.SEQUENCIA_NOVA;
    } else if (combina(t.valor)) {
      t.SEQUENCIA_NOVA = ++n;
    } else {
      t.SEQUENCIA_NOVA = kSemPosicao;
    }
  }
  // After a stable sort by (new, old) sequence, the parked tasks take the numbers after the last
  // placed one, in their old order. For example, with old sequences 1,2,3 where only task 2
  // matches and nothing is locked, task 2 gets 1, task 1 gets 2 and task 3 gets 3.
  std::vector<std::size_t> ordem(fila.size());
  std::iota(ordem.begin(), ordem.end(), 0);
  std::stable_sort(ordem.begin(), ordem.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(fila[a].SEQUENCIA_NOVA, fila[a].SEQUENCIA) < std::tie(fila[b].SEQUENCIA_NOVA, fila[b].SEQUENCIA);
  });
  for (const auto i : ordem) {
    if (fila[i].SEQUENCIA_NOVA == kSemPosicao) {
      fila[i].SEQUENCIA_NOVA = ++n;
    } else {
      n = fila[i].SEQUENCIA_NOVA;
    }
  }
}

// Returns the first `livres` positive integers that are not in `travadas`. For example, locked
// {2,3} with 3 free gives 1,4,5; 0 free gives an empty list.
std::vector<int> PosicoesLivres(const std::vector<int>& travadas, std::size_t livres) {
  std::vector<int> posicoes;
  int i = 0;
  while (posicoes.size() < livres) {
    ++i;
    if (std::find(travadas.begin(), travadas.end(), i) == travadas.end()) posicoes.push_back(i);
  }
  return posicoes;
}

// The process id makes the name differ between processes. Only the first 60 characters of the
// alias are kept, and any character other than A–Z, a–z, 0–9 or '_' becomes '_'. For example,
// "ab-c" gives "..._ab_c".
std::string NomeTabelaTemporaria(std::string_view alias) {
  std::string nome = "##TLISTA_TAREFA_TEMP_" + std::to_string(::getpid()) + "_";
  for (const char c : alias.substr(0, 60)) {
    const bool valido = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    nome += valido ? c : '_';
  }
  return nome;
}

// --- the run ------------------------------------------------------------------------------------------------

TCalculoDdo::TCalculoDdo(db::Connection& conn, OpcoesDdo opcoes, LogFn log, std::function<bool()> terminado)
    : conn_(conn), opcoes_(std::move(opcoes)), log_(std::move(log)), terminado_(std::move(terminado)) {}

TCalculoDdo::~TCalculoDdo() = default;

// Each logged line is followed by an empty line.
void TCalculoDdo::Log(const std::string& linha) {
  LogRaw(linha);
  LogRaw("");
}

void TCalculoDdo::LogRaw(const std::string& linha) {
  if (log_) log_(linha);
}

// On a std::exception, logs the step's error line and the message one tab deeper, then rethrows.
// The run therefore stops at the first failed step. Exceptions not derived from std::exception
// pass through without being logged.
void TCalculoDdo::Guardado(const std::string& erro, const std::function<void()>& passo) {
  try {
    passo();
  } catch (const std::exception& e) {
    Log(erro);
    Log(std::string("\t\t\t") + e.what());
    throw;
  }
}

// The company list is read once per object and then cached. An empty result is queried again on
// each call.
const std::string& TCalculoDdo::Empresas() {
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  return empresas_;
}

void TCalculoDdo::LerConfiguracoes() {
  cfg_ = LerCfgServico(conn_);
  maquinas_ = LerOpcoesMaquinas(conn_);
}

// The order matters. Settings and machine options must be read before the steps that use cfg_ and
// maquinas_. The task list must exist before grouping, locking and renumbering. Grouping and
// locking come before the queue counts, so those counts see the locks. A stop request is honoured
// only once, after the list is generated.
void TCalculoDdo::Executar() {
  LerConfiguracoes();
  GarantirKpis();
  CalcularConclusaoOperacoesAbertas();
  GerarListaTarefas();
  if (terminado_ && terminado_()) return;
  if (cfg_.DDO_ATIVO) AgruparTarefas();
  if (cfg_.DDO_ATIVO && cfg_.DDO_TRAVAR_TAREFAS_INI) {
    Log("\t\tTravando primeira tarefa de cada máquina...");
    Guardado("\t\t\tErro ao travar primeira tarefa de cada máquina!", [this] { TravarPrimeiraTarefa(); });
  }
  Log("\t\tAtualizando informações informações de fila de máquinas...");
  Guardado("\t\t\tErro ao atualizar informações de fila de máquinas!", [this] { AtualizarFilasMaquinas(); });
  Log("\t\tAtualizando informações informações de tipos de serviço...");
  Guardado("\t\t\tErro ao atualizar informações de fila de tipos de serviço!", [this] { AtualizarFilasTiposMaquina(); });
  Log("\t\tAtualizando informações informações de gargalos de máquinas...");
  Guardado("\t\t\tErro ao atualizar informações de gargalos de máquinas!", [this] { AtualizarGargalosMaquinas(); });
  Log("\t\tAtualizando informações informações de gargalos de tipos de serviço...");
  Guardado("\t\t\tErro ao atualizar informações de gargalos de tipos de serviço!",
           [this] { AtualizarGargalosTiposMaquina(); });
  // Suspending bottlenecked operations deletes tasks, so renumbering and trimming to the limit run
  // after it, on the reduced list.
  if (cfg_.DDO_ATIVO) {
    Log("\t\tDetectando e tratando gargalos de operações...");
    Guardado("\t\t\tErro detectando e tratando gargalos de operações!", [this] { TratarGargalosOperacoes(); });
    Log("\t\tRecalculando seqüência das tarefas...");
    Guardado("\t\t\tErro recalculando a seqüêcia das tarefas!", [this] { RecalcularSequencias(); });
    Log("\t\tExcluindo tarefas excedentes da lista de tarefas...");
    Guardado("\t\t\tErro ao excluir tarefas excedentes da lista de tarefas!", [this] { ExcluirTarefasExcedentes(); });
  }
  Log("\t\tAtualizando processos anteriores da lista de tarefas...");
  Guardado("\t\t\tErro ao atualizar processos anteriores da lista de tarefas!",
           [this] { AtualizarProcessosAnteriores(); });
  Log("\t\tApagando tabela auxiliar de tarefas finalizadas...");
  Guardado("\t\t\tErro ao apagar tabela auxiliar de tarefas finalizadas!",
           [this] { foundation::ExecutaSql(conn_, sql::kApagarTarefasFinalizadas); });
  Log("\t\tAtualizando informações de filas dos processos produtivos...");
  Guardado("\t\t\tErro ao atualizar informações de filas dos processos produtivos!",
           [this] { AtualizarFilasProcessos(); });
  // This step is not wrapped by Guardado, so its error propagates without a step-specific log
  // line.
  AtualizarMaquinasProcessos();
}

// --- queue and bottleneck indicators --------------------------------------------------------------------------

// Every loop that writes while it walks a query reads the query whole first: on a file database shared with
// the other engines a read left open would turn a write into a conflict with their writes.
void TCalculoDdo::GarantirKpis() {
  auto maquinas = foundation::SelectSql(conn_, sql::kMaquinasAtivas);
  maquinas.recordCount();
  // Creates the KPI rows for each active machine and then for each active machine type. The queue
  // and bottleneck steps later update these rows.
  for (auto& q = maquinas; !q.eof(); q.next()) {
    foundation::GarantirKpiMaquina(conn_, static_cast<int>(q.field("cod_empresa").asInteger()),
                                   static_cast<int>(q.field("codigo").asInteger()));
  }
  auto tipos = foundation::SelectSql(conn_, sql::kTiposMaquinaAtivos);
  tipos.recordCount();
  for (auto& q = tipos; !q.eof(); q.next()) {
    foundation::GarantirKpiTipoMaquina(conn_, static_cast<int>(q.field("cod_empresa").asInteger()),
                                       static_cast<int>(q.field("codigo").asInteger()));
  }
}

// Writes, for each machine with an open booking, whether its estimated hours are exceeded and its
// forecast finish date. The prepared statements are built once and rebound for each machine.
void TCalculoDdo::CalcularConclusaoOperacoesAbertas() {
  Log("\tCalculando data de conclusão de operações em aberto...");
  foundation::ExecutaSql(conn_, sql::LiberarMaquinasSemApontamento(Empresas()));
  const int setup = foundation::ObterMotivoParadaSetup(conn_);
  db::Query abertos(conn_, std::string(sql::kApontamentosAbertosMaquina));
  db::Query paradas(conn_, std::string(sql::kHorasParadasProcesso));
  db::Query horas(conn_, std::string(sql::kHorasProcesso));
  db::Query previsao(conn_, std::string(sql::kGravarPrevisaoMaquina));
  db::Query ultrapassadas(conn_, std::string(sql::kGravarHorasUltrapassadas));
  auto maquinas = foundation::SelectSql(conn_, sql::MaquinasComApontamentoAberto(Empresas()));
  maquinas.recordCount();
  for (auto& m = maquinas; !m.eof(); m.next()) {
    const auto c = m.field("COD_EMPRESA").asInteger();
    const auto codigo = m.field("CODIGO").asInteger();
    // Defaults: a machine without an open booking gets flag 0 and the current time as its
    // forecast.
    const TDateTime agora = now();
    TDateTime f = agora;
    int passou = 0;
    abertos.bind("COD_EMPRESA", c).bind("COD_MAQUINA", codigo);
    abertos.open();
    if (!abertos.eof()) {
      double decorrido = 0;
      // Elapsed time since the booking's date+start counts only for a running booking (reason 0)
      // or under the compared setup code; otherwise it adds nothing.
      if (abertos.field("MOTIVO_PARADA").asInteger() == 0 || abertos.field("COD_TP_MAQUINA").asInteger() == setup) {
        decorrido = foundation::HorasEntre(agora, foundation::dateFromTwoColumns(abertos.field("DATA").asDateTime(),
                                                                                 abertos.field("INICIO").asDateTime()));
      }
      const auto os = abertos.field("COD_OS");
      const auto item = abertos.field("COD_OS_AUX");
      const auto processo = abertos.field("COD_BARR");
      // Each read is closed before the next query is opened and before the writes below.
      abertos.close();
      paradas.bind("COD_EMPRESA", c).bind("COD_OS", os).bind("COD_OS_AUX", item).bind("COD_BARR", processo);
      paradas.bind("COD_MAQUINA", codigo);
      paradas.open();
      const double horasParadas = paradas.eof() ? 0 : paradas.field("SOMA").asFloat();
      paradas.close();
      horas.bind("COD_EMPRESA", c).bind("COD_OS", os).bind("COD_OS_AUX", item).bind("CODIGO", processo);
      horas.open();
      const double total = horas.eof() ? 0 : horas.field("TOTAL_HRS").asFloat();
      const double realizadas = horas.eof() ? 0 : horas.field("HS_REALIZADAS").asFloat();
      horas.close();
      // For example, 10 h total, 6 h done, 1 h stopped and 2 h elapsed leave 10-(6-1+2)=3 h, so
      // the forecast is now + 3/24 day. A result of 0 or less sets the exceeded flag and leaves
      // the forecast at now.
      const double restante = total - (realizadas - horasParadas + decorrido);
      if (restante <= 0) {
        passou = 1;
      } else {
        f = agora + restante / 24.0;
      }
    } else {
      abertos.close();
    }
    ultrapassadas.bind("HRS_ESTI_ULTRAPASSADAS", passou).bind("COD_EMPRESA", c).bind("COD_MAQUINA", codigo);
    ultrapassadas.execute();
    previsao.bind("DT_PREV_CON_OP_ABERTO", db::Value::date(f)).bind("COD_EMPRESA", c).bind("COD_MAQUINA", codigo);
    previsao.execute();
  }
  Log("\tData de conclusão de operações em aberto calculadas com êxito!");
}

void TCalculoDdo::ZerarGargalos() {
  foundation::ExecutaSql(conn_, sql::ZerarGargalosMaquinas(Empresas()));
  foundation::ExecutaSql(conn_, sql::ZerarGargalosTiposMaquina(Empresas()));
}

// Average queue hours per machine type is the type's total hours divided by its machine count.
// Types with no machines are skipped and keep their old value.
void TCalculoDdo::AtualizarFilasMaquinas() {
  db::Query horas(conn_, std::string(sql::kGravarHorasMediaFila));
  auto tipos = foundation::SelectSql(conn_, sql::HorasFilaPorTipo(Empresas()));
  tipos.recordCount();
  for (auto& q = tipos; !q.eof(); q.next()) {
    const auto maquinas = q.field("QTDE_MAQUINAS").asInteger();
    if (maquinas <= 0) continue;
    horas.bind("MEDIA", q.field("TOTAL_HRS").asFloat() / static_cast<double>(maquinas));
    horas.bind("COD_EMPRESA", q.field("COD_EMPRESA")).bind("COD_TP_MAQUINA", q.field("COD_TP_SERVICO"));
    horas.execute();
  }
  db::Query operacoes(conn_, std::string(sql::kGravarOperacoesFila));
  auto maquinas = foundation::SelectSql(conn_, sql::OperacoesFilaPorMaquina(Empresas()));
  maquinas.recordCount();
  for (auto& q = maquinas; !q.eof(); q.next()) {
    // Average queue operations per machine is the machine's locked operations plus the type's free
    // operations shared over its machines. For example, 2 locked, 9 free and 3 machines give
    // 2+3=5.
    double media = static_cast<double>(q.field("QTDE_OP_TRAVADA").asInteger());
    const auto maquinasTipo = q.field("QTDE_MAQ_TP_SERVICO").asInteger();
    if (maquinasTipo > 0) media += static_cast<double>(q.field("QTDE_OP").asInteger()) / static_cast<double>(maquinasTipo);
    operacoes.bind("MEDIA", media).bind("COD_EMPRESA", q.field("COD_EMPRESA")).bind("COD_MAQUINA", q.field("CODIGO"));
    operacoes.execute();
  }
}

void TCalculoDdo::AtualizarFilasTiposMaquina() {
  foundation::ExecutaSql(conn_, sql::OperacoesFilaTipos(Empresas()));
  foundation::ExecutaSql(conn_, sql::HorasFilaTipos(Empresas()));
}

namespace {

// Bottleneck and idleness flags of the rows of a limits query.
void marcarGargalos(db::Connection& conn, const std::string& consulta, const std::string& tabela,
                    const std::string& colunaCodigo) {
  db::Query gargalo(conn, "update " + tabela + " set " + tabela + ".GARGALO = 1 where (" + tabela +
                              ".COD_EMPRESA = :COD_EMPRESA) and (" + tabela + "." + colunaCodigo + " = :CODIGO)");
  db::Query ociosidade(conn, "update " + tabela + " set " + tabela + ".PREVISAO_OCIOSIDADE = 1 where (" + tabela +
                                 ".COD_EMPRESA = :COD_EMPRESA) and (" + tabela + "." + colunaCodigo + " = :CODIGO)");
  auto limites = foundation::SelectSql(conn, consulta);
  limites.recordCount();
  for (auto& q = limites; !q.eof(); q.next()) {
    const double op = q.field("QTDE_OP_FILA").asFloat();
    const double hrs = q.field("QTDE_HRS_MEDIA_FILA").asFloat();
    const double minOp = q.field("QTDE_MINIMA_OP_FILA").asFloat();
    const double minHrs = q.field("QTDE_MINIMA_HRS_FILA").asFloat();
    const double maxOp = q.field("QTDE_MAXIMA_OP_FILA").asFloat();
    const double maxHrs = q.field("QTDE_MAXIMA_HRS_FILA").asFloat();
    // A maximum of 0 or less means no upper limit for that measure.
    if ((op > maxOp && maxOp > 0) || (hrs > maxHrs && maxHrs > 0)) {
      gargalo.bind("COD_EMPRESA", q.field("COD_EMPRESA")).bind("CODIGO", q.field("CODIGO"));
      gargalo.execute();
    }
    if (minOp > op || minHrs > hrs) {
      ociosidade.bind("COD_EMPRESA", q.field("COD_EMPRESA")).bind("CODIGO", q.field("CODIGO"));
      ociosidade.execute();
    }
  }
}

}  // namespace

void TCalculoDdo::AtualizarGargalosMaquinas() {
  marcarGargalos(conn_, sql::LimitesFilaMaquinas(Empresas()), "TKPI_MAQUINA", "COD_MAQUINA");
}

void TCalculoDdo::AtualizarGargalosTiposMaquina() {
  marcarGargalos(conn_, sql::LimitesFilaTipos(Empresas()), "TKPI_TP_MAQU", "COD_TP_MAQU");
}

// Suspends each task whose next operation's queue has reached its maximum. The queue checked is
// the machine's when the next operation is locked to a machine, and the machine type's otherwise.
// The suspended tasks are gathered and deleted only after the whole walk.
void TCalculoDdo::TratarGargalosOperacoes() {
  std::vector<std::pair<std::int64_t, std::int64_t>> suspensas;
  db::Query formadorMaquina(conn_, "update TKPI_MAQUINA set TKPI_MAQUINA.FORMADOR_GARGALO = 1 where "
                                   "(TKPI_MAQUINA.COD_EMPRESA = :COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = :CODIGO)");
  db::Query formadorTipo(conn_, "update TKPI_TP_MAQU set TKPI_TP_MAQU.FORMADOR_GARGALO = 1 where "
                                "(TKPI_TP_MAQU.COD_EMPRESA = :COD_EMPRESA) and (TKPI_TP_MAQU.COD_TP_MAQU = :CODIGO)");
  auto q = foundation::SelectSql(conn_, sql::TarefasComProximaOperacao(Empresas()), true);
  q.recordCount();
  for (; !q.eof(); q.next()) {
    const bool travada = q.field("TRAVAR_MAQUINA").asInteger() == 1;
    const double maximo = q.field("QTDE_MAXIMA_OP_FILA").asFloat();
    const bool cheia = travada ? maximo <= q.field("QTDE_OP_FILA_MAQUINA").asFloat()
                               : maximo <= q.field("QTDE_OP_FILA_TP_SERVICO").asFloat();
    if (!cheia) continue;
    const auto c = q.field("COD_EMPRESA").asInteger();
    suspensas.emplace_back(c, q.field("CODIGO").asInteger());
    const std::string texto = "A operação de " + q.field("TIPO_SERVICO").asString() +
                              " está suspensa devido a gargalo no(a) " +
                              q.field("TIPO_SERVICO_PROXIMA_OPERACAO").asString();
    const int os = static_cast<int>(q.field("COD_OS").asInteger());
    const int item = static_cast<int>(q.field("COD_OS_AUX").asInteger());
    // Writes the suspension note on the order item and on the operation, then flags the machine or
    // machine type that forms the bottleneck.
    foundation::GravarInformacaoDdoOs(conn_, opcoes_.FTipoCampoBlob, static_cast<int>(c), os, item, texto, true, true);
    foundation::GravarInformacaoDdoProcesso(conn_, opcoes_.FTipoCampoBlob, static_cast<int>(c), os, item,
                                            q.field("COD_OPERACAO").asString(), texto, true);
    db::Query& formador = travada ? formadorMaquina : formadorTipo;
    formador.bind("COD_EMPRESA", c).bind("CODIGO", travada ? q.field("COD_MAQUINA") : q.field("COD_TP_SERVICO"));
    formador.execute();
  }
  // The suspended tasks go in batches, so that no statement grows with the size of the list.
  constexpr std::size_t kLote = 200;
  // For example, 450 suspended tasks give three deletes of 200, 200 and 50 conditions.
  for (std::size_t inicio = 0; inicio < suspensas.size(); inicio += kLote) {
    std::string texto = "delete from TLISTA_TAREFA where ";
    for (std::size_t i = inicio; i < std::min(suspensas.size(), inicio + kLote); ++i) {
      if (i > inicio) texto += " or ";
      texto += "((COD_EMPRESA = " + std::to_string(suspensas[i].first) + ") and (CODIGO = " +
               std::to_string(suspensas[i].second) + "))";
    }
    foundation::ExecutaSql(conn_, texto);
  }
}

// --- post-processing -----------------------------------------------------------------------------------------

void TCalculoDdo::AgruparTarefas() {
  Log("\tPós processando lista de tarefas...");
  if (!cfg_.DDO_AGRUPAR_OS) return;
  const std::string& campo = cfg_.DDO_AGRUPAR_OS_CAMPO;
  const std::string coluna = campo.substr(campo.find('.') + 1);
  db::Query fila(conn_, sql::FilaAgrupamento(campo, Empresas()));
  db::Query travas(conn_, sql::TravasMaquina(Empresas()));
  db::Query referencia(conn_, sql::ReferenciaAgrupamento(campo));
  db::Query gravar(conn_, std::string(sql::kGravarSequenciaTarefa));

  auto grupos = foundation::SelectSql(conn_, sql::kMaquinasTiposLista);
  grupos.recordCount();
  for (; !grupos.eof(); grupos.next()) {
    const auto empresa = grupos.field("COD_EMPRESA");
    const auto maquina = grupos.field("COD_MAQUINA");
    Log("\t\tAgrupando operações da máquina \"" + maquina.asString() + "\"...");

    // Locked operations of this machine, keyed by (company, operation code), so that the same code
    // in two companies is not confused.
    std::set<std::pair<std::int64_t, std::string>> travadas;
    travas.bind("COD_MAQUINA", maquina);
    for (travas.open(); !travas.eof(); travas.next()) {
      travadas.emplace(travas.field("COD_EMPRESA").asInteger(), travas.field("COD_OPERACAO").asString());
    }
    travas.close();

    std::vector<TarefaAgrupamento> tarefas;
    std::vector<std::pair<std::int64_t, std::int64_t>> chaves;  // (company, code)
    fila.bind("COD_MAQUINA", maquina);
    for (fila.open(); !fila.eof(); fila.next()) {
      TarefaAgrupamento t;
      const auto c = fila.field("COD_EMPRESA").asInteger();
      const auto codigo = fila.field("CODIGO").asInteger();
      t.SEQUENCIA = static_cast<int>(fila.field("SEQUENCIA").asInteger());
      t.valor = fila.field(coluna).asString();
      // Gives each task with an empty group value its own value built from company and code, so
      // that it stays non-empty and distinct per task.
      if (t.valor.empty()) t.valor = "#KRX#" + std::to_string(c) + "_" + std::to_string(codigo);
      t.travada = travadas.contains({c, fila.field("COD_OPERACAO").asString()});
      tarefas.push_back(std::move(t));
      // `chaves` stays index-aligned with `tarefas`, which is how the new sequences are written
      // back to the right rows.
      chaves.emplace_back(c, codigo);
    }
    fila.close();

    std::vector<std::string> valoresReferencia;
    referencia.bind("COD_EMPRESA", empresa).bind("COD_MAQUINA", maquina);
    referencia.open();
    // Only the first reference row is used. When there is none, nothing matches, and the unlocked
    // tasks keep their relative order after the locked ones.
    if (!referencia.eof()) valoresReferencia = foundation::ObterListaTexto('|', referencia.field(coluna).asString());
    referencia.close();

    AgruparFila(tarefas, valoresReferencia);
    for (std::size_t i = 0; i < tarefas.size(); ++i) {
      // Only the sequences that changed are written.
      if (tarefas[i].SEQUENCIA_NOVA == tarefas[i].SEQUENCIA) continue;
      gravar.bind("SEQUENCIA", tarefas[i].SEQUENCIA_NOVA).bind("COD_EMPRESA", chaves[i].first);
      gravar.bind("CODIGO", chaves[i].second);
      gravar.execute();
    }
  }
}

// Locks each machine's first task to that machine unless it is already locked.
void TCalculoDdo::TravarPrimeiraTarefa() {
  db::Query primeira(conn_, std::string(sql::kPrimeiraTarefaMaquina));
  db::Query travar(conn_, std::string(sql::kTravarProcessoNaMaquina));
  db::Query excluir(conn_, std::string(sql::kExcluirCopiasTravadas));
  std::set<int> empresasLimpas;
  for (const auto& m : maquinas_) {
    bool travou = false;
    primeira.bind("COD_EMPRESA", m.COD_EMPRESA).bind("COD_MAQUINA", m.COD_MAQUINA);
    primeira.open();
    // The query is closed before the lock is written, so no read is left open during the write.
    if (!primeira.eof() && primeira.field("travar_maquina").asInteger() == 0) {
      travar.bind("COD_MAQUINA", m.COD_MAQUINA).bind("COD_EMPRESA", m.COD_EMPRESA);
      travar.bind("COD_OS", primeira.field("cod_os")).bind("COD_OS_AUX", primeira.field("cod_os_aux"));
      travar.bind("COD_PROCESSO", primeira.field("cod_operacao"));
      primeira.close();
      travar.execute();
      travou = true;
    } else {
      primeira.close();
    }
    // Removing the copies of locked processes changes nothing more until a new lock is set.
    if (travou || empresasLimpas.insert(m.COD_EMPRESA).second) {
      excluir.bind("COD_EMPRESA", m.COD_EMPRESA);
      excluir.execute();
    }
  }
}

// Per machine, tasks with a machine set keep their sequence. The free tasks take the free
// positions in query order, so the query must return them in sequence order. For example, locked
// {2} with free tasks at 3 and 4 gives them 1 and 3; only the first one is rewritten.
void TCalculoDdo::RecalcularSequencias() {
  db::Query fila(conn_, std::string(sql::kFilaRenumerar));
  db::Query gravar(conn_, std::string(sql::kRenumerarTarefa));
  for (const auto& m : maquinas_) {
    std::vector<int> travadas;
    std::vector<std::pair<std::int64_t, int>> livres;  // (code, position)
    fila.bind("COD_MAQUINA", m.COD_MAQUINA);
    for (fila.open(); !fila.eof(); fila.next()) {
      const int sequencia = static_cast<int>(fila.field("SEQUENCIA").asInteger());
      if (!fila.field("COD_MAQUINA").isNull()) {
        travadas.push_back(sequencia);
      } else {
        livres.emplace_back(fila.field("CODIGO").asInteger(), sequencia);
      }
    }
    fila.close();
    const auto posicoes = PosicoesLivres(travadas, livres.size());
    for (std::size_t i = 0; i < livres.size(); ++i) {
      if (livres[i].second == posicoes[i]) continue;
      gravar.bind("SEQUENCIA", posicoes[i]).bind("CODIGO", livres[i].first);
      gravar.execute();
    }
  }
}

// Notes on each removed operation's item and process are written first. One statement then deletes
// every task over the per-queue limit.
void TCalculoDdo::ExcluirTarefasExcedentes() {
  const int limite = cfg_.DDO_OTIMIZAR_COM_QNTS_OP;
  auto q = foundation::SelectSql(conn_, sql::TarefasExcedentes(limite));
  q.recordCount();
  for (; !q.eof(); q.next()) {
    const std::string codigo = q.field("COD_OPERACAO").asString();
    const std::string texto = "Operação \"" + codigo +
                              "\" foi removida da lista de tarefas devido ao limite escolhido de " +
                              std::to_string(limite) + " operação(ões) por fila.";
    const int c = static_cast<int>(q.field("COD_EMPRESA").asInteger());
    const int os = static_cast<int>(q.field("COD_OS").asInteger());
    const int item = static_cast<int>(q.field("COD_OS_AUX").asInteger());
    foundation::GravarInformacaoDdoOs(conn_, opcoes_.FTipoCampoBlob, c, os, item, texto, true, true);
    foundation::GravarInformacaoDdoProcesso(conn_, opcoes_.FTipoCampoBlob, c, os, item, codigo, texto, true);
  }
  foundation::ExecutaSql(conn_, sql::ExcluirTarefasExcedentes(limite));
}

void TCalculoDdo::AtualizarProcessosAnteriores() {
  db::Query gravar(conn_, std::string(sql::kGravarProcessoAnterior));
  auto q = foundation::SelectSql(conn_, sql::kProcessosLista);
  q.recordCount();
  for (; !q.eof(); q.next()) {
    const int c = static_cast<int>(q.field("COD_EMPRESA").asInteger());
    const int os = static_cast<int>(q.field("COD_OS").asInteger());
    const int item = static_cast<int>(q.field("COD_OS_AUX").asInteger());
    const std::string processo = q.field("COD_OPERACAO").asString();
    // Start at -1 (date and machine) and at an empty name; these are written as they stand unless
    // the lookup assigns them.
    TDateTime data = -1.0;
    std::string nome;
    int maquina = -1;
    foundation::ObterDataLiberacaoProcesso(conn_, c, os, item, processo, data, nome, maquina);
    gravar.bind("DT_CONCLU_PP_ANTERIOR", db::Value::date(data)).bind("COD_MAQ_PP_ANTERIOR", maquina);
    gravar.bind("NOME_MAQ_PP_ANTERIOR", nome).bind("COD_EMPRESA", c).bind("COD_OS", os).bind("COD_OS_AUX", item);
    gravar.bind("COD_OPERACAO", processo);
    gravar.execute();
  }
}

// Builds one text per (company, operation) from all its queue rows, in the order the operations
// first appear. The order and item are taken from the last row seen for that key.
void TCalculoDdo::AtualizarFilasProcessos() {
  struct Fila {
    int empresa = 0, os = 0, item = 0;
    std::string processo;
    std::vector<std::string> linhas;
  };
  std::vector<Fila> filas;
  std::map<std::pair<int, std::string>, std::size_t> indice;
  for (auto q = foundation::SelectSql(conn_, sql::kFilasProcessos); !q.eof(); q.next()) {
    const int c = static_cast<int>(q.field("cod_empresa").asInteger());
    const std::string processo = q.field("cod_operacao").asString();
    const auto sequencia = q.field("sequencia").asInteger();
    const std::string linha = "Máq.: " + q.field("cod_maquina").asString() + " " + q.field("nome_maquina").asString() +
                              " - " + "Seq.: " + std::to_string(sequencia) +
                              (sequencia <= 0 ? " (Processo já iniciado ou último apontado)"
                                              : " (Processo aguardando início)");
    auto [it, novo] = indice.emplace(std::make_pair(c, processo), filas.size());
    if (novo) filas.push_back({.empresa = c, .processo = processo, .linhas = {}});
    Fila& f = filas[it->second];
    f.os = static_cast<int>(q.field("cod_os").asInteger());
    f.item = static_cast<int>(q.field("cod_os_aux").asInteger());
    f.linhas.push_back(linha);
  }
  for (std::size_t i = 0; i < filas.size(); ++i) {
    // Progress is logged for the first operation and for every hundredth: i=0 gives "1/N", i=99
    // gives "100/N" and i=199 gives "200/N".
    if (i == 0 || (i + 1) % 100 == 0) {
      Log("\t\tAtualizando " + std::to_string(i + 1) + "/" + std::to_string(filas.size()) + "...");
    }
    std::string texto;
    // Each line ends with CRLF, the last line included.
    for (const auto& linha : filas[i].linhas) texto += linha + "\r\n";
    foundation::GravarInformacaoDdoProcesso(conn_, opcoes_.FTipoCampoBlob, filas[i].empresa, filas[i].os,
                                            filas[i].item, filas[i].processo, texto, false);
  }
}

void TCalculoDdo::AtualizarMaquinasProcessos() {
  Log("\tAtualizando dados dos processos produtivos com os valores calculados nas estatísticas...");
  foundation::ExecutaSql(conn_, sql::AtualizarMaquinasProcessos(Empresas()));
  Log("\t\tAtualização completa!");
}

}  // namespace krx::engines::ddo
