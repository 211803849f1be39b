// Walks over the item structure of an order: accumulated time, limits and chain hours.
#include "engines/indicators/item_walks.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "foundation/processos.h"

namespace krx::engines::indicators {

namespace {

const std::vector<int> kNenhum;

const std::vector<int>& buscar(const std::unordered_map<int, std::vector<int>>& mapa, int chave) {
  auto it = mapa.find(chave);
  return it == mapa.end() ? kNenhum : it->second;
}

// Date due dates below this day number are treated as missing ones.
constexpr TDateTime kDiaMinimoValido = 1000;

TDateTime comHora235959(TDateTime valor) {
  const TimeParts t = decodeTime(valor);
  return dateOf(valor) + encodeTime(23, 59, 59, std::min(t.millisecond, 999));
}

}  // namespace

EstruturaItens::EstruturaItens(std::vector<TOS_AUX> itens) : itens_(std::move(itens)) {
  porCodigo_.reserve(itens_.size());
  for (int i = 0; i < static_cast<int>(itens_.size()); ++i) {
    const TOS_AUX& item = itens_[i];
    porCodigo_.try_emplace(item.COD_OS_AUX, i);
    pred1_[item.PREDECESSORA1].push_back(i);
    pred2_[item.PREDECESSORA2].push_back(i);
    std::vector<int> tarefas = foundation::ObterListaInteiros(item.PRJ_PREDECESSORAS);
    std::sort(tarefas.begin(), tarefas.end());
    tarefas.erase(std::unique(tarefas.begin(), tarefas.end()), tarefas.end());
    for (int tarefa : tarefas) tarefa_[tarefa].push_back(i);
  }
}

int EstruturaItens::indice(int codOsAux) const {
  auto it = porCodigo_.find(codOsAux);
  return it == porCodigo_.end() ? -1 : it->second;
}

const std::vector<int>& EstruturaItens::sucessoresPredecessora1(int codOsAux) const {
  return buscar(pred1_, codOsAux);
}

const std::vector<int>& EstruturaItens::sucessoresPredecessora2(int codOsAux) const {
  return buscar(pred2_, codOsAux);
}

const std::vector<int>& EstruturaItens::sucessoresTarefa(int taskIndex) const {
  return buscar(tarefa_, taskIndex);
}

TDateTime dataMaxima() { return encodeDateTime(9999, 12, 31, 23, 59, 59, 999); }

// ---------------------------------------------------------------------------------------------------------
// Accumulated time.

namespace {

double acumulado(const EstruturaItens& e, int p, std::unordered_set<int>& visitados) {
  if (p == 0 || !visitados.insert(p).second) return 0;
  const int i = e.indice(p);
  double soma = 0;
  if (i >= 0) soma += e.itens()[i].PCP_OS_HR_PREVISTA + e.itens()[i].TOTAL_HORAS_ST;
  for (int s : e.sucessoresPredecessora1(p)) soma += acumulado(e, e.itens()[s].COD_OS_AUX, visitados);
  for (int s : e.sucessoresPredecessora2(p)) soma += acumulado(e, e.itens()[s].COD_OS_AUX, visitados);
  if (i >= 0) soma += acumulado(e, e.itens()[i].OS_PAI, visitados);
  return soma;
}

}  // namespace

double tempoTotAcumulado(const EstruturaItens& estrutura, int codOsAux) {
  std::unordered_set<int> visitados;
  return acumulado(estrutura, codOsAux, visitados);
}

// ---------------------------------------------------------------------------------------------------------
// Limits. The walks visit each item once; the order of the visits does not change a minimum.

namespace {

template <class Sucessores>
TDateTime minimoDatas(const EstruturaItens& e, int codOsAux, Sucessores&& sucessores) {
  TDateTime limite = dataMaxima();
  std::unordered_set<int> visitados;
  std::vector<int> pendentes{codOsAux};
  while (!pendentes.empty()) {
    const int x = pendentes.back();
    pendentes.pop_back();
    if (!visitados.insert(x).second) continue;
    const int i = e.indice(x);
    if (i < 0) continue;
    const TOS_AUX& item = e.itens()[i];
    if (item.PCP_CALCULA_INICIO_MINIMO != 0) {
      if (item.DT_PREVISTA >= kDiaMinimoValido) limite = std::min(limite, item.DT_PREVISTA);
    } else {
      limite = std::min(limite, item.DT_APROVACAO);
    }
    sucessores(item, pendentes);
  }
  return limite;
}

}  // namespace

TDateTime dataLimiteNormal(const EstruturaItens& estrutura, int codOsAux) {
  const TDateTime limite =
      minimoDatas(estrutura, codOsAux, [&estrutura](const TOS_AUX& item, std::vector<int>& pendentes) {
        for (int s : estrutura.sucessoresPredecessora1(item.COD_OS_AUX))
          pendentes.push_back(estrutura.itens()[s].COD_OS_AUX);
        for (int s : estrutura.sucessoresPredecessora2(item.COD_OS_AUX))
          pendentes.push_back(estrutura.itens()[s].COD_OS_AUX);
        if (item.OS_PAI != 0) pendentes.push_back(item.OS_PAI);
      });
  return comHora235959(limite);
}

TDateTime dataLimiteFabrica(const EstruturaItens& estrutura, int codOsAux) {
  return minimoDatas(estrutura, codOsAux, [&estrutura](const TOS_AUX& item, std::vector<int>& pendentes) {
    for (int s : estrutura.sucessoresTarefa(item.PRJ_TASKINDEXFIELD))
      pendentes.push_back(estrutura.itens()[s].COD_OS_AUX);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Chain hours, normal variant: one visited set for the whole walk. An item met again while it is still on
// the path of the walk closes a cycle; one met again through another branch is simply skipped.

namespace {

class CaminhoNormal {
 public:
  CaminhoNormal(EstruturaItens& e, const HorasItemFn& horasItem, const CicloFn& ciclo)
      : e_(e), horasItem_(horasItem), ciclo_(ciclo) {}

  void caminho(int p, int de, Horas& acc) {
    if (visitados_.contains(p)) {
      if (noCaminho_.contains(p) && ciclo_) ciclo_(de, p);
      return;
    }
    visitados_.insert(p);
    noCaminho_.insert(p);
    const Horas proprio = horasItem_(p);
    acc.total += proprio.total;
    acc.restante += proprio.restante;

    const Horas ramo1 = ramos(p, e_.sucessoresPredecessora1(p));
    const Horas ramo2 = ramos(p, e_.sucessoresPredecessora2(p));
    acc.total += std::max(ramo1.total, ramo2.total);
    acc.restante += std::max(ramo1.restante, ramo2.restante);

    const int i = e_.indice(p);
    if (i >= 0 && e_.itens()[i].OS_PAI > 0) caminho(e_.itens()[i].OS_PAI, p, acc);
    noCaminho_.erase(p);
  }

 private:
  Horas ramos(int p, const std::vector<int>& sucessores) {
    for (int s : sucessores) {
      Horas ramo;
      caminho(e_.itens()[s].COD_OS_AUX, p, ramo);
      e_.itens()[s].TEMPO_TAKT = ramo.total;
      e_.itens()[s].TEMPO_TAKT_PROC_RESTANTE = ramo.restante;
    }
    Horas maior;
    for (int s : sucessores) {
      maior.total = std::max(maior.total, e_.itens()[s].TEMPO_TAKT);
      maior.restante = std::max(maior.restante, e_.itens()[s].TEMPO_TAKT_PROC_RESTANTE);
    }
    return maior;
  }

  EstruturaItens& e_;
  const HorasItemFn& horasItem_;
  const CicloFn& ciclo_;
  std::unordered_set<int> visitados_;
  std::unordered_set<int> noCaminho_;
};

}  // namespace

Horas horasCaminhoNormal(EstruturaItens& estrutura, int codOsAux, const HorasItemFn& horasItem,
                         const CicloFn& ciclo) {
  Horas acc;
  CaminhoNormal(estrutura, horasItem, ciclo).caminho(codOsAux, codOsAux, acc);
  return acc;
}

// ---------------------------------------------------------------------------------------------------------
// Chain hours, factory variant. The visited list starts with the starting item; below it the list is cut
// back to that first entry before every successor, so items below the start may be walked again through
// other branches. Because of that cut, the chain of an item other than the start depends on nothing but
// the item itself: it is computed once and reused, which keeps the walk linear on dense task networks.
// A successor that is still on the path of the walk closes a cycle (the cut list cannot see it): that
// branch adds nothing.

namespace {

class CaminhoFabrica {
 public:
  CaminhoFabrica(const EstruturaItens& e, int inicio, const HorasItemFn& horasItem, const CicloFn& ciclo)
      : e_(e), inicio_(inicio), horasItem_(horasItem), ciclo_(ciclo),
        noCaminho_(e.itens().size(), 0), memo_(e.itens().size()) {}

  void caminho(int p, int de, Horas& acc) {
    if (std::find(lista_.begin(), lista_.end(), p) != lista_.end()) {
      if (p == inicio_ && ciclo_) ciclo_(de, p);
      return;
    }
    const int i = e_.indice(p);
    if (i >= 0 && noCaminho_[i]) {
      if (ciclo_) ciclo_(de, p);
      return;
    }
    lista_.push_back(p);
    if (i < 0) return;

    if (p != inicio_ && memo_[i]) {
      const Memo& m = *memo_[i];
      acc.total += m.horas.total;
      acc.restante += m.horas.restante;
      if (m.temSucessores) lista_ = m.listaDepois;
      return;
    }

    const TOS_AUX& item = e_.itens()[i];
    const Horas proprio = horasItem_(p);
    Horas maior;
    bool temSucessores = false;
    noCaminho_[i] = 1;
    for (int s : e_.sucessoresTarefa(item.PRJ_TASKINDEXFIELD)) {
      temSucessores = true;
      if (lista_.front() != p) lista_.resize(1);
      Horas ramo;
      const TOS_AUX& sucessor = e_.itens()[s];
      caminho(sucessor.COD_OS_AUX, p, ramo);
      if (sucessor.DT_PREVISTA > item.DT_PREVISTA) {
        const double folga = (sucessor.DT_PREVISTA - item.DT_PREVISTA) * 24;
        ramo.total -= folga;
        ramo.restante -= folga;
      }
      maior.total = std::max(maior.total, ramo.total);
      maior.restante = std::max(maior.restante, ramo.restante);
    }
    noCaminho_[i] = 0;

    const Horas total{proprio.total + maior.total, proprio.restante + maior.restante};
    acc.total += total.total;
    acc.restante += total.restante;
    if (p != inicio_) memo_[i] = Memo{total, temSucessores, temSucessores ? lista_ : std::vector<int>{}};
  }

 private:
  struct Memo {
    Horas horas;
    bool temSucessores = false;
    std::vector<int> listaDepois;
  };

  const EstruturaItens& e_;
  const int inicio_;
  const HorasItemFn& horasItem_;
  const CicloFn& ciclo_;
  std::vector<int> lista_;
  std::vector<char> noCaminho_;
  std::vector<std::optional<Memo>> memo_;
};

}  // namespace

Horas horasCaminhoFabrica(const EstruturaItens& estrutura, int codOsAux, const HorasItemFn& horasItem,
                          const CicloFn& ciclo) {
  Horas acc;
  CaminhoFabrica(estrutura, codOsAux, horasItem, ciclo).caminho(codOsAux, codOsAux, acc);
  return acc;
}

}  // namespace krx::engines::indicators
