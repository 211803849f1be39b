// Rebuild of the task list: the candidate operations, the first operation of every machine, the admission
// rules, the task rows in the temporary table and the final merge that keeps the planners' locked tasks.
//
// The engine is the only writer of its temporary table during a run, so the next task code, the last
// position of every machine queue and the set of queued (operation, machine) pairs are kept in memory
// instead of being read back for every candidate row; the rule lookups of an item or process are cached
// for the run, since nothing they read changes while the list is generated.
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "base/clock.h"
#include "db/error.h"
#include "db/transaction.h"
#include "engines/ddo/ddo_calc.h"
#include "engines/ddo/ddo_sql.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/processos.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace krx::engines::ddo {

namespace {

using Relogio = std::chrono::steady_clock;

struct ChaveItem {
  int empresa = 0, os = 0, item = 0;
  auto operator<=>(const ChaveItem&) const = default;
};

struct ChaveProcesso {
  int empresa = 0, os = 0, item = 0;
  std::string processo;
  auto operator<=>(const ChaveProcesso&) const = default;
};

struct Pendencia {
  bool pendente = false;
  std::string texto;
};

struct ItemFinalizado {
  bool finalizado = true;
  std::string nome;
};

// "hh:nn:ss:zzz" of a duration.
std::string duracao(Relogio::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return foundation::formatDateTime(foundation::kFmtHoraMsDoisPontos, static_cast<double>(ms) / 86400000.0);
}

}  // namespace

// The state of one generation.
struct TCalculoDdo::Geracao {
  explicit Geracao(TCalculoDdo& c)
      : calc(c),
        conn(c.conn_),
        tabela(c.opcoes_.FTabelaTemporaria),
        inserir(conn, sql::InserirTarefa(tabela)),
        processoAnterior(conn, std::string(sql::kProcessoAnterior)),
        anteriorEmAberto(conn, std::string(sql::kAnteriorEmAberto)),
        processosEmAberto(conn, std::string(sql::kProcessosEmAbertoItem)),
        nomeItem(conn, std::string(sql::kNomeItem)),
        filhos(conn, std::string(sql::kFilhosItem)),
        materiais(conn, sql::MateriaisPendentes(c.opcoes_.FIsFactory, c.cfg_.DDO_IGNORA_MAT_CANCEL_COM)) {
    // emplace keeps the first index for a code, so when two machines share a code the later one is
    // never found through this map.
    for (std::size_t i = 0; i < c.maquinas_.size(); ++i) maquinaPorCodigo.emplace(c.maquinas_[i].COD_MAQUINA, i);
  }

  TCalculoDdo& calc;
  db::Connection& conn;
  std::string tabela;

  db::Query inserir;
  db::Query processoAnterior;
  db::Query anteriorEmAberto;
  db::Query processosEmAberto;
  db::Query nomeItem;
  db::Query filhos;
  db::Query materiais;

  std::unordered_map<int, std::size_t> maquinaPorCodigo;
  // Code given to the next inserted task; it grows only after a successful insert and is passed to
  // the merge's renumbering.
  int proximoCodigo = 1;
  // Highest sequence inserted on each machine so far; proximaSequencia adds one to it.
  std::unordered_map<int, int> ultimaSequencia;  // per machine code
  // A second row for an operation and machine already in this set is not inserted again.
  std::set<std::tuple<int, std::string, int>> naLista;  // (company, operation, machine)
  // Processes locked to a machine, loaded by carregarProcessosTravados; here they only change the
  // wording of the waiting text of an inserted task.
  std::set<ChaveProcesso> processosTravados;
  std::set<ChaveItem> itensComTexto;                     // item text no longer empty
  std::map<ChaveProcesso, std::string> textoProcesso;    // last text written to a process
  std::map<ChaveItem, Pendencia> dependencias;
  std::map<ChaveItem, Pendencia> materiaisItens;
  std::map<ChaveItem, ItemFinalizado> finalizados;
  // Cache of the previous process code of each process; an empty string, meaning no previous
  // process, is cached as well.
  std::map<ChaveProcesso, std::string> anteriores;
  // Keyed by the previous process code alone, so processes that share a previous code share one
  // lookup.
  std::map<std::string, bool> anterioresProntos;
  std::map<ChaveProcesso, bool> lotes;                     // transfer-batch verdict per process
  std::map<ChaveProcesso, std::string> textosAnterior;     // waiting text per process

  std::array<Relogio::duration, 10> blocos{};  // 0: total of the loop; 1 to 9: the blocks

  // Five failed inserts in a row, with the link and the temporary table still usable, stop the
  // generation.
  static constexpr int kFalhasSeguidasMaximas = 5;
  int falhasSeguidas = 0;  // task inserts that failed since the last one that succeeded


  // --- writes of DDO texts ---------------------------------------------------------------------------

  void gravarTextoItem(const ChaveItem& item, const std::string& texto, bool comProblema) {
    // Once an item is in itensComTexto its text is not written again in this run, so the first
    // reason written for an item wins.
    if (itensComTexto.contains(item)) return;
    foundation::GravarInformacaoDdoOs(conn, calc.opcoes_.FTipoCampoBlob, item.empresa, item.os, item.item, texto,
                                      comProblema, false);
    itensComTexto.insert(item);
  }

  // The process text is rewritten only when it differs from the last one written in this run, so
  // repeated rows of one process cost no write.
  void gravarTextoProcesso(const ChaveProcesso& p, const std::string& texto) {
    auto it = textoProcesso.find(p);
    if (it != textoProcesso.end() && it->second == texto) return;
    foundation::GravarInformacaoDdoProcesso(conn, calc.opcoes_.FTipoCampoBlob, p.empresa, p.os, p.item, p.processo,
                                            texto, true);
    textoProcesso[p] = texto;
  }

  // Shared path of every rejection that leaves a reason: the item keeps its first text, while the
  // process text follows the latest differing one; comProblema reaches the item text only.
  void reter(const ChaveItem& item, const ChaveProcesso& p, const std::string& texto, bool comProblema) {
    gravarTextoItem(item, texto, comProblema);
    gravarTextoProcesso(p, texto);
  }

  // --- lookups cached for the run -------------------------------------------------------------------

  const ItemFinalizado& itemFinalizado(int empresa, int os, int item) {
    // The returned reference points into finalizados; std::map does not move its nodes, so the
    // reference stays valid while more items are added.
    const ChaveItem chave{empresa, os, item};
    if (auto it = finalizados.find(chave); it != finalizados.end()) return it->second;
    ItemFinalizado r;
    processosEmAberto.bind("COD_EMPRESA", empresa).bind("COD_OS", os).bind("COD_OS_AUX", item);
    processosEmAberto.open();
    // An item counts as finished when the query yields no row or its pp_finalizados field is 0.
    r.finalizado = processosEmAberto.eof() || processosEmAberto.field("pp_finalizados").asInteger() == 0;
    processosEmAberto.close();
    // The full code is read only for unfinished items, since only they are named in waiting texts.
    if (!r.finalizado) {
      nomeItem.bind("COD_EMPRESA", empresa).bind("COD_OS", os).bind("COD_OS_AUX", item);
      nomeItem.open();
      if (!nomeItem.eof()) r.nome = nomeItem.field("cod_os_completo").asString();
      nomeItem.close();
    }
    return finalizados.emplace(chave, std::move(r)).first->second;
  }

  // seq is bound only on the first lookup of a process; later calls return the cached code
  // whatever seq they pass.
  const std::string& codigoProcessoAnterior(const ChaveProcesso& p, int seq) {
    if (auto it = anteriores.find(p); it != anteriores.end()) return it->second;
    processoAnterior.bind("COD_EMPRESA", p.empresa)
        .bind("COD_OS", p.os)
        .bind("COD_OS_AUX", p.item)
        .bind("CODIGO", p.processo)
        .bind("SEQ_OPERACAO", static_cast<double>(seq));
    processoAnterior.open();
    std::string codigo = processoAnterior.eof() ? std::string() : processoAnterior.field("codigo").asString();
    processoAnterior.close();
    return anteriores.emplace(p, std::move(codigo)).first->second;
  }

  bool anteriorPronto(const std::string& codigoAnterior) {
    // An empty code, meaning there is no previous process, is always ready.
    if (codigoAnterior.empty()) return true;
    if (auto it = anterioresProntos.find(codigoAnterior); it != anterioresProntos.end()) return it->second;
    anteriorEmAberto.bind("CODIGO", codigoAnterior);
    anteriorEmAberto.open();
    // The previous process is ready when the open-operation query finds no row for its code.
    const bool pronto = anteriorEmAberto.eof();
    anteriorEmAberto.close();
    anterioresProntos.emplace(codigoAnterior, pronto);
    return pronto;
  }

  const Pendencia& dependencia(const ChaveItem& item, const db::Query& linha) {
    // The verdict is computed once per item, so the predecessor registrations below run only for
    // the first row of the item that reaches rule 6.
    if (auto it = dependencias.find(item); it != dependencias.end()) return it->second;
    Pendencia r;
    if (calc.opcoes_.FIsFactory) {
      std::string nomes;
      // Factory mode: PREDECESSORAS holds a list of task numbers; each is turned into an item
      // code, registered as a predecessor and named when unfinished, the names joined with ", ".
      for (const int tarefa : foundation::ObterListaInteiros(linha.field("PREDECESSORAS").asString())) {
        const int pred = foundation::ObterCodigoOsAuxPorTarefa(conn, item.empresa, item.os, tarefa);
        foundation::RegistrarTarefaPredecessora(conn, item.empresa, item.os, item.item, pred);
        const auto& f = itemFinalizado(item.empresa, item.os, pred);
        if (!f.finalizado) nomes += (nomes.empty() ? "" : ", ") + f.nome;
      }
      // texto is set even when nothing is pending; callers read it only when pendente is true.
      r.pendente = !nomes.empty();
      r.texto = "Aguardando finalização da(s) OS(s) predecessora(s): " + nomes;
    } else {
      // Otherwise two predecessor columns are read; both are looked up, but only values above 0
      // are registered.
      const int p1 = static_cast<int>(linha.field("PREDECESSORA1").asInteger());
      const int p2 = static_cast<int>(linha.field("PREDECESSORA2").asInteger());
      const ItemFinalizado f1 = itemFinalizado(item.empresa, item.os, p1);
      const ItemFinalizado f2 = itemFinalizado(item.empresa, item.os, p2);
      for (const int p : {p1, p2}) {
        if (p > 0) {
          foundation::RegistrarTarefaPredecessora(conn, item.empresa, item.os, item.item, p);
        }
      }
      // With both predecessors finished the item still waits for its children, the items whose
      // OS_PAI is this item, skipping the item itself.
      if (f1.finalizado && f2.finalizado) {
        std::vector<int> codigosFilhos;
        filhos.bind("COD_EMPRESA", item.empresa).bind("COD_OS", item.os).bind("OS_PAI", item.item);
        // The child codes are read in full and the query closed before the per-child calls below.
        for (filhos.open(); !filhos.eof(); filhos.next()) {
          codigosFilhos.push_back(static_cast<int>(filhos.field("CODIGO").asInteger()));
        }
        filhos.close();
        // Children are registered in query order up to the first unfinished one, which alone is
        // named; the loop stops there.
        for (const int filho : codigosFilhos) {
          if (filho == item.item) continue;
          foundation::RegistrarTarefaPredecessora(conn, item.empresa, item.os, item.item, filho);
          const auto& f = itemFinalizado(item.empresa, item.os, filho);
          if (!f.finalizado) {
            r.pendente = true;
            r.texto = "Aguardando finalização da OS filho: " + f.nome;
            break;
          }
        }
      } else {
        // Only unfinished predecessors are named: with p1 finished and p2 open, nomes holds just
        // p2's name.
        std::string nomes;
        if (!f1.finalizado) nomes = f1.nome;
        if (!f2.finalizado) nomes += (nomes.empty() ? "" : ", ") + f2.nome;
        r.pendente = true;
        r.texto = "Aguardando finalização da(s) OS(s) predecessora(s): " + nomes;
      }
    }
    return dependencias.emplace(item, std::move(r)).first->second;
  }

  const Pendencia& material(const ChaveItem& item) {
    // Cached per item like the dependency verdict: pending when the query returns any row, with
    // the descriptions joined by ", ".
    if (auto it = materiaisItens.find(item); it != materiaisItens.end()) return it->second;
    Pendencia r;
    std::string descricoes;
    materiais.bind("COD_EMPRESA", item.empresa).bind("COD_OS", item.os).bind("COD_OS_AUX", item.item);
    for (materiais.open(); !materiais.eof(); materiais.next()) {
      descricoes += (descricoes.empty() ? "" : ", ") + materiais.field("DESCRICAO").asString();
    }
    materiais.close();
    r.pendente = !descricoes.empty();
    r.texto = "Aguardando recebimento de material(is): " + descricoes;
    return materiaisItens.emplace(item, std::move(r)).first->second;
  }

  // --- the admission rules ----------------------------------------------------------------------------

  /// True when the row may be queued on its machine.
  bool admitir(const db::Query& linha, const foundation::TOperacao& op) {
    // The rules run in order and the first failing one decides; rules 1 and 2 always apply, the
    // rest only when DDO_ATIVO is set, and the time of several steps is added to blocos.
    const ChaveItem item{op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX};
    const ChaveProcesso processo{op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX, op.FCOD_OPERACAO};
    const auto& cfg = calc.cfg_;

    // 1. The machine is an active machine of company 1.
    auto t0 = Relogio::now();
    const auto achada = maquinaPorCodigo.find(op.FCOD_MAQUINA);
    // A null machine column and a code missing from maquinaPorCodigo both count as no machine; the
    // text is marked as a problem and the time goes to blocos[1].
    if (linha.field("COD_MAQUINA").isNull() || achada == maquinaPorCodigo.end()) {
      reter(item, processo,
            "Tipo de serviço \"" + std::to_string(op.FCOD_TP_SERVICO) + " - " + op.FTIPO_SERVICO + "\" do processo \"" +
                op.FCOD_OPERACAO + "\" não possui nenhuma máquina atrelada. Cadastre máquinas para o respectivo tipo "
                "de serviço!",
            true);
      blocos[1] += Relogio::now() - t0;
      return false;
    }
    const OpcaoMaquina& maquina = calc.maquinas_[achada->second];

    // 2. Locked to another machine.
    if (linha.field("TRAVAR_MAQUINA").asInteger() == 1 &&
        linha.field("COD_MAQUINA_PROCESSO_PROD").asInteger() != op.FCOD_MAQUINA) {
      // This rejection writes no text for the item or process.
      return false;
    }
    // With DDO off, a row that passes the two machine checks is admitted without the date,
    // previous-operation, dependency or material rules.
    if (!cfg.DDO_ATIVO) return true;

    // One clock reading serves both date rules of this row.
    const TDateTime agora = now();
    // 3. Minimum start date.
    const db::Value inicioMinimo = linha.field("PCP_DT_INICIO_MINIMO");
    // The rule applies only when the minimum date is set; once it has passed the row goes on.
    if (!inicioMinimo.isNull() && agora < inicioMinimo.asDateTime()) {
      reter(item, processo,
            "Aguardando data de início mínimo para a produção : " +
                foundation::formatDateTime(foundation::kFmtDataHora, inicioMinimo.asDateTime()) + ".",
            false);
      return false;
    }

    // 4. Earliest start date.
    if (maquina.DDO_CONSID_INI_MAIS_CEDO == 1) {
      // The later of the item and order dates decides and the text says which: an item date of
      // 100.0 and an order date of 100.5 give 100.5 with "do serviço"; equal dates keep the
      // item's.
      TDateTime d = linha.field("DT_INICIO_MAIS_CEDO_OS_AUX").asDateTime();
      std::string quem = "da ordem de serviço " + op.FCOD_OS_COMPLETO;
      const TDateTime doServico = linha.field("DT_INICIO_MAIS_CEDO_OS").asDateTime();
      if (doServico > d) {
        d = doServico;
        quem = "do serviço " + std::to_string(op.FCOD_OS);
      }
      if (agora < d) {
        reter(item, processo,
              "Aguardando data de início mais cedo " + quem + " (" +
                  foundation::formatDateTime(foundation::kFmtDataHora, d) + ").",
              false);
        return false;
      }
    }

    // 5. The previous operation of the item.
    if (maquina.DDO_AGUARDAR_OP_ANTERIOR == 1) {
      t0 = Relogio::now();
      // The copy is taken from the cache; only this code lookup is timed in blocos[3].
      const std::string anterior = codigoProcessoAnterior(processo, op.FSEQ_OPERACAO);
      blocos[3] += Relogio::now() - t0;
      if (!anteriorPronto(anterior)) {
        // A single piece, or transfer batches switched off, means the row waits for its previous
        // operation; the text naming the previous process and its machine type is built once per
        // process.
        if (op.FQTDE_PECAS <= 1 || !cfg.DDO_UTILIZAR_TRANSF_LOTE) {
          t0 = Relogio::now();
          auto texto = textosAnterior.find(processo);
          if (texto == textosAnterior.end()) {
            std::string codAnterior, nomeTipo;
            int codTipo = 0;
            foundation::ObterTipoMaquinaProcessoAnterior(conn, op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX,
                                                         op.FCOD_OPERACAO, codAnterior, codTipo, nomeTipo);
            texto = textosAnterior
                        .emplace(processo, "PP " + op.FCOD_OPERACAO + " aguardando conclusão da operação anterior (PP: " +
                                               codAnterior + ", Tp. Servico: " + std::to_string(codTipo) + "-" +
                                               nomeTipo + ").")
                        .first;
          }
          reter(item, processo, texto->second, false);
          blocos[5] += Relogio::now() - t0;
          return false;
        }
        t0 = Relogio::now();
        // Otherwise the transfer-batch verdict, cached per process, decides; a true verdict lets
        // the row go on to rules 6 and 7, with the test timed in blocos[4].
        const bool segue = loteTransferencia(op);
        blocos[4] += Relogio::now() - t0;
        if (!segue) return false;
      }
    }

    // 6. Dependencies between order items.
    if (maquina.DDO_CONSID_DEPEND_ORDENS == 1) {
      // Looking up the verdict is timed in blocos[6] and writing its reason in blocos[7].
      t0 = Relogio::now();
      const Pendencia& dep = dependencia(item, linha);
      blocos[6] += Relogio::now() - t0;
      if (dep.pendente) {
        t0 = Relogio::now();
        reter(item, processo, dep.texto, true);
        blocos[7] += Relogio::now() - t0;
        return false;
      }
    }

    // 7. Materials.
    if (cfg.DDO_CONSID_DT_ENTREGA_MAT && maquina.DDO_CONSID_DT_ENTREGA_MAT == 1 &&
        linha.field("DDO_CONSID_DT_ENTREGA_MAT_OS").asInteger() == 1 &&
        linha.field("IGNORAR_PREV_ENTREGA_MAT").asInteger() == 0) {
      // Reached only when the global flag, the machine flag and the order flag are set and the
      // item is not told to ignore material forecasts.
      const Pendencia& mat = material(item);
      if (mat.pendente) {
        reter(item, processo, mat.texto, true);
        return false;
      }
    }
    // Rows rejected above are skipped by the caller; admitted ones go to inserirTarefa.
    return true;
  }

  // The transfer-batch test of an operation whose previous operation is not finished. Set-up times are
  // stored as day fractions; they are taken in hours here like the other durations.
  bool loteTransferencia(const foundation::TOperacao& op) {
    const ChaveProcesso chave{op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX, op.FCOD_OPERACAO};
    // The verdict is cached per process, so calcularLoteTransferencia runs at most once for each.
    if (auto it = lotes.find(chave); it != lotes.end()) return it->second;
    return lotes.emplace(chave, calcularLoteTransferencia(op)).first->second;
  }

  bool calcularLoteTransferencia(const foundation::TOperacao& op) {
    // These values are filled by ObterTemposProcessoAnterior through its reference parameters.
    TDateTime setupAnterior = 0;
    double realizadas = 0, porPeca = 0, totalAnterior = 0;
    foundation::ObterTemposProcessoAnterior(conn, op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX, op.FCOD_OPERACAO,
                                            setupAnterior, realizadas, porPeca, totalAnterior);
    // When realizadas does not exceed porPeca the operation waits.
    if (realizadas <= porPeca) return false;
    // Set-up day fractions times 24 give hours, taken off each total: 10 h with a set-up of 0.125
    // day leaves 7 h, and 12 h with 0.0833 day leaves about 10 h.
    const double liquidoEsta = op.FTOTAL_HRS - op.FTEMPO_SETUP * 24.0;
    const double liquidoAnterior = totalAnterior - setupAnterior * 24.0;
    // A net time not longer than the previous one admits the row only when the previous net time
    // minus realizadas is below this net time minus one unit's hours: 10 - 4 = 6 < 7 - 0.5 = 6.5
    // admits it; a longer operation is always admitted.
    if (liquidoEsta <= liquidoAnterior) return liquidoAnterior - realizadas < liquidoEsta - op.FHR_ESTIMADAS_UNI;
    return true;
  }

  // --- task rows ------------------------------------------------------------------------------------------

  void preencher(foundation::TOperacao& op, const db::Query& linha, int sequencia) {
    // The operation is reset before filling so nothing of the previous row is carried over; it
    // takes the next task code, and the manual-definition flag is cleared.
    op = foundation::TOperacao{};
    op.PreencherDaConsulta(linha);
    op.FCODIGO = proximoCodigo;
    op.FSEQUENCIA = sequencia;
    op.FDEFINIDO_MANUALMENTE = 0;
  }

  // One past the highest sequence inserted on the row's machine, or 1 for a null machine or one
  // with nothing inserted yet: with 4 already on machine 7 the row gets 5.
  int proximaSequencia(const db::Query& linha) {
    if (linha.field("COD_MAQUINA").isNull()) return 1;
    const auto it = ultimaSequencia.find(static_cast<int>(linha.field("COD_MAQUINA").asInteger()));
    return it == ultimaSequencia.end() ? 1 : it->second + 1;
  }

  void inserirTarefa(const foundation::TOperacao& op) {
    // Only company, operation and machine form the key; a repeated key skips the insert but still
    // reaches the waiting text below.
    const auto chave = std::make_tuple(op.FCOD_EMPRESA, op.FCOD_OPERACAO, op.FCOD_MAQUINA);
    if (!naLista.contains(chave)) {
      std::string tempo;
      try {
        // A time error is rethrown with order, operation and sequence and, being outside the
        // insert's try, ends the generation.
        tempo = CalcularTempoOperacao(op.FTOTAL_HRS_TIME, op.FTEMPO_SETUP);
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("[CalcularTempoOperacao] Erro: ") + e.what() +
                                 "\r\nCod OS Completo: " + op.FCOD_OS_COMPLETO + " Cod Operação: " + op.FCOD_OPERACAO +
                                 " Sequência: " + std::to_string(op.FSEQUENCIA));
      }
      // Urgency is computed from the planned dates, the first pointing and the total time against
      // the current clock.
      const int urgencia = CalcularNivelUrgencia(op.FDT_INCIO_PREVISTO, op.FDT_TERMINO_PREVISTO, op.FDT_PRIMEIRO_APONT,
                                                 op.FTOTAL_HRS_TIME, now());
      try {
        // Each task column is bound by name: set-up as a date value, total time as the text
        // computed above, the urgency level, and the rest from the operation property of that
        // name; a column with no property is left unbound.
        for (const auto coluna : sql::kColunasTarefa) {
          const auto* p = foundation::TOperacao::PropriedadePorNome(coluna);
          if (coluna == "TEMPO_SETUP_TIME") {
            inserir.bind(coluna, db::Value::date(op.FTEMPO_SETUP));
          } else if (coluna == "TOTAL_HRS_TIME") {
            inserir.bind(coluna, tempo);
          } else if (coluna == "NIVEL_URGENCIA") {
            inserir.bind(coluna, urgencia);
          } else if (p != nullptr) {
            inserir.bind(coluna, op.Valor(*p));
          }
        }
        inserir.execute();
        // The bookkeeping below runs only after a successful insert, so a failed one uses no code
        // and no sequence.
        falhasSeguidas = 0;
        naLista.insert(chave);
        ++proximoCodigo;
        // Rows from the first operations carry sequence 0, which sets the machine's entry to 0 so
        // the next row gets 1.
        ultimaSequencia[op.FCOD_MAQUINA] = std::max(ultimaSequencia[op.FCOD_MAQUINA], op.FSEQUENCIA);
        ++calc.estatisticas_.tarefasInseridas;
      } catch (const std::exception& e) {
        // The failure is logged and handed to FalhaDeInsercao, which either returns, so the row is
        // skipped, or throws.
        calc.LogRaw("---");
        calc.LogRaw("Erro ao inserir operação na lista de tarefas");
        calc.LogRaw("");
        calc.LogRaw(std::string("\t") + e.what());
        FalhaDeInsercao(e);
      }
    }
    const ChaveProcesso processo{op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX, op.FCOD_OPERACAO};
    // The waiting text names the machine when the process is locked, otherwise the service type;
    // it lands only if the item has no text yet.
    const std::string texto = processosTravados.contains(processo) ? "Máquina: " + op.FNOME_MAQUINA
                                                                    : "Tipo de serviço: " + op.FTIPO_SERVICO;
    gravarTextoItem({op.FCOD_EMPRESA, op.FCOD_OS, op.FCOD_OS_AUX}, "Aguardando início de produção (" + texto + ").",
                    false);
  }

  // One task that cannot be inserted is skipped. A failure that every later insert would repeat ends the
  // generation before the merge deletes anything: the link was lost, the temporary table is gone (a session
  // opened again after a lost link has none), or several inserts in a row failed.
  void FalhaDeInsercao(const std::exception& e) {
    // Checks in order: a lost link, then an unreadable temporary table, then the run of failures;
    // only the third raises the counter, so with link and table fine the fifth failure in a row
    // throws.
    const auto* erroBanco = dynamic_cast<const db::DbError*>(&e);
    std::string causa;
    if (erroBanco != nullptr && erroBanco->kind() == db::ErrorKind::ConnectionLost) {
      causa = "conexão perdida";
    } else if (!TabelaTemporariaLegivel()) {
      causa = "tabela temporária indisponível";
    } else if (++falhasSeguidas >= kFalhasSeguidasMaximas) {
      causa = std::to_string(falhasSeguidas) + " inclusões seguidas falharam";
    }
    // An empty cause means this failure is only skipped and the loop goes on.
    if (!causa.empty()) {
      throw std::runtime_error("Geração da lista de tarefas interrompida antes da troca das tarefas (" + causa +
                               "): " + e.what());
    }
  }

  bool TabelaTemporariaLegivel() {
    // Readability is probed with a count query; any exception counts as unreadable.
    try {
      foundation::SelectSql(conn, "select count(*) as QTDE from " + tabela);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void carregarProcessosTravados() {
    auto q = foundation::SelectSql(conn, sql::ProcessosTravados(calc.Empresas()));
    for (; !q.eof(); q.next()) {
      processosTravados.insert({static_cast<int>(q.field("COD_EMPRESA").asInteger()),
                                static_cast<int>(q.field("COD_OS").asInteger()),
                                static_cast<int>(q.field("COD_OS_AUX").asInteger()), q.field("COD_PROCESSO").asString()});
    }
  }

  void inserirPrimeirasOperacoes() {
    // Both queries are prepared once and rebound for each machine.
    db::Query aberta(conn, sql::ConsultaPrimeiraOperacaoAberta(calc.Empresas()));
    db::Query apontada(conn, sql::ConsultaPrimeiraOperacaoApontada(calc.Empresas()));
    foundation::TOperacao op;
    // Each machine gets its first open operation, or else its first pointed one when that row's
    // company and machine match the machine's own; a machine with neither gets no first task.
    for (const auto& m : calc.maquinas_) {
      calc.Log("\tInserindo primeira operação da máquina \"" + std::to_string(m.COD_MAQUINA) + "\"...");
      aberta.bind("COD_MAQUINA", m.COD_MAQUINA);
      aberta.open();
      if (!aberta.eof()) {
        // The query is closed before inserting, and preencher gives the task sequence 0.
        preencher(op, aberta, 0);
        aberta.close();
        inserirTarefa(op);
        continue;
      }
      aberta.close();
      apontada.bind("COD_MAQUINA", m.COD_MAQUINA);
      apontada.open();
      if (!apontada.eof() && apontada.field("COD_EMPRESA").asInteger() == m.COD_EMPRESA &&
          apontada.field("COD_MAQUINA").asInteger() == m.COD_MAQUINA) {
        preencher(op, apontada, 0);
        apontada.close();
        inserirTarefa(op);
        continue;
      }
      apontada.close();
    }
  }

  // The old tasks go and the new ones come in one transaction: the shop floor never reads empty queues, and
  // a merge that fails leaves the previous list exactly as it was.
  void mesclar() {
    const std::string& empresas = calc.Empresas();
    // The table is probed before the transaction, so a lost table stops the run before any old
    // task is deleted.
    if (!TabelaTemporariaLegivel()) {
      throw std::runtime_error("Geração da lista de tarefas interrompida antes da troca das tarefas (tabela "
                               "temporária indisponível)");
    }
    db::Transaction transacao(conn);
    // In order: the old tasks of the companies, locks left without a task, renumbering given the
    // next code, then the copy from the temporary table.
    foundation::ExecutaSql(conn, sql::ExcluirTarefasAntigas(empresas));
    foundation::ExecutaSql(conn, sql::kExcluirTravasSemTarefa);
    foundation::ExecutaSql(conn, sql::RenumerarCodigos(proximoCodigo));
    foundation::ExecutaSql(conn, sql::CopiarTarefasNovas(tabela));
    transacao.commit();
    // The temporary table is dropped after the commit, outside the transaction.
    foundation::ExecutaSql(conn, sql::ExcluirTabelaTemporaria(tabela));
  }
};

// Candidates are loaded, predecessors and bottlenecks reset, queues and DDO texts cleared, the
// temporary table recreated, first operations inserted, each candidate filtered by admitir and
// inserted, and the merge swaps the lists; a failed load, a stop request or a fatal insert failure
// ends before the merge, so the old tasks are not deleted.
void TCalculoDdo::GerarListaTarefas() {
  // Step 3: the candidates, read whole before the list is touched.
  Log("\tCarregando operações do banco de dados...");
  // Held in an optional so a failed load leaves it empty while its message is kept in erroCarga
  // for later.
  std::optional<db::Query> candidatas;
  std::string erroCarga;
  try {
    candidatas.emplace(conn_, sql::ConsultaOperacoes(cfg_.DDO_ATIVO, Empresas(), cfg_.DDO_METODO_DISTR_OP));
    candidatas->open();
    // The count is discarded; the call sits inside the try so any failure it raises is caught
    // here.
    candidatas->recordCount();
    Log("\t\tOperações carregadas com sucesso!");
  } catch (const std::exception& e) {
    LogRaw("---");
    LogRaw("Erro ao carregar operações");
    LogRaw("");
    Log(std::string("\t") + e.what());
    erroCarga = e.what();
    candidatas.reset();
  }

  // Steps 4 and 5.
  Log("\t\tResetando informações de predecessoras das OS's...");
  Guardado("\t\t\tErro ao resetar informações de predecessoras das OS's!",
           [&] { foundation::LimparTarefasPredecessoras(conn_); });
  Log("\t\tResetando informações de gargalos de máquinas e tipos de serviço...");
  Guardado("\t\t\tErro ao resetar informações de gargalos de máquinas e tipos de serviço!", [&] { ZerarGargalos(); });

  // Step 6.
  const auto inicioGeracao = Relogio::now();
  // The statistics of the previous run are cleared before this one starts counting.
  estatisticas_ = {};
  Log("\tGerando lista de tarefas...");
  if (cfg_.DDO_TRAVAR_TAREFAS_INI) {
    // Runs for positions 1 and 2 only when DDO_TRAVAR_TAREFAS_INI is set.
    for (int posicao = 1; posicao <= 2; ++posicao) foundation::ExecutaSql(conn_, sql::FecharLacunaInicio(posicao));
  }
  foundation::ExecutaSql(conn_, sql::kZerarFilasMaquinas);
  foundation::LimparInformacoesDdoProcessos(conn_);
  foundation::LimparInformacoesDdoOs(conn_, opcoes_.FTipoCampoBlob);
  const std::string& tabela = opcoes_.FTabelaTemporaria;
  // Dropped and created again, so the run starts from an empty temporary table.
  foundation::ExecutaSql(conn_, sql::ExcluirTabelaTemporaria(tabela));
  foundation::ExecutaSql(conn_, sql::CriarTabelaTemporaria(tabela));

  // The machine locks are brought to the KPI rows and loaded before the first operations are inserted: the
  // waiting text of an operation in progress names its machine when its process is locked to it.
  Geracao g(*this);
  foundation::ExecutaSql(conn_, sql::AtualizarTravasKpiProcessos(Empresas()));
  g.carregarProcessosTravados();
  g.inserirPrimeirasOperacoes();

  // A load failure is thrown only here, after the resets and first operations but before the
  // merge.
  if (!candidatas) throw std::runtime_error(erroCarga);
  db::Query& q = *candidatas;
  const std::int64_t total = q.recordCount();
  estatisticas_.linhasCandidatas = total;
  const auto inicioLaco = Relogio::now();
  auto ultimoProgresso = inicioLaco;
  Relogio::duration acumulado{};
  foundation::TOperacao op;
  std::int64_t numero = 0;
  for (; !q.eof(); q.next()) {
    ++numero;
    auto t0 = Relogio::now();
    // Filling, including the sequence lookup, is timed in blocos[2].
    g.preencher(op, q, g.proximaSequencia(q));
    g.blocos[2] += Relogio::now() - t0;
    // A stop request returns before the merge, leaving the old tasks and the temporary table as
    // they are.
    if (terminado_ && terminado_()) return;

    // Progress is logged at row 1 and every 300th row: 1, 300, 600; passo is the time since the
    // last log and acumulado the sum of those steps.
    if (numero == 1 || numero % 300 == 0) {
      const auto agora = Relogio::now();
      const auto passo = agora - ultimoProgresso;
      acumulado += passo;
      ultimoProgresso = agora;
      Log("\t\tProcessando " + std::to_string(numero) + "/" + std::to_string(total) + " operações... \\Tempo: " +
          duracao(passo) + " //Tempo acumulado: " + duracao(acumulado));
    }
    if (!g.admitir(q, op)) continue;
    t0 = Relogio::now();
    g.inserirTarefa(op);
    g.blocos[8] += Relogio::now() - t0;
  }
  // blocos[0] covers the candidate loop only, not the first operations or the merge.
  g.blocos[0] = Relogio::now() - inicioLaco;
  // The candidate rows are released before the merge.
  candidatas.reset();

  const auto t0 = Relogio::now();
  g.mesclar();
  g.blocos[9] = Relogio::now() - t0;

  // The report lists the loop total and then blocks 1 to 9 each on its own line.
  std::string tempos = "\t\tProcessamentos:\r\n\r\nTotal: " + duracao(g.blocos[0]);
  for (int b = 1; b <= 9; ++b) tempos += "\r\nBloco " + std::to_string(b) + ": " + duracao(g.blocos[b]);
  LogRaw(tempos);
  Log("\t\t" + std::to_string(total) + " operação(ões) processada(s) com êxito!");
  // Seconds from the start of generation, covering first operations, the loop, the merge and the
  // report.
  estatisticas_.segundosGeracao = std::chrono::duration<double>(Relogio::now() - inicioGeracao).count();
}

}  // namespace krx::engines::ddo
