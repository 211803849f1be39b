// Walks over the item structure of an order: limits, accumulated time and chain hours in both variants,
// with cycles in the references.
#include "engines/indicators/item_walks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"

namespace krx::engines::indicators {
namespace {

// Every item belongs to order 7 of company 1. The fixed approval date, 2024-02-01 09:15, is the
// limit source when the flag is 0; it yields 2024-02-01 23:59:59.
TOS_AUX item(int codigo, TDateTime dtPrevista, int flag = 1) {
  TOS_AUX i;
  i.COD_EMPRESA = 1;
  i.COD_OS = 7;
  i.COD_OS_AUX = codigo;
  i.DT_PREVISTA = dtPrevista;
  i.PCP_CALCULA_INICIO_MINIMO = flag;
  i.DT_APROVACAO = encodeDateTime(2024, 2, 1, 9, 15);
  return i;
}

// The predecessor list holds task indexes, not item codes. LimiteFabrica shows that entries may
// carry spaces ("5; 1") and may name indexes that no item has.
TOS_AUX tarefa(int codigo, int indice, std::string predecessoras, TDateTime dtPrevista) {
  TOS_AUX i = item(codigo, dtPrevista);
  i.PRJ_TASKINDEXFIELD = indice;
  i.PRJ_PREDECESSORAS = std::move(predecessoras);
  return i;
}

/// Hours per item code, counting the calls.
struct HorasFixas {
  // Codes missing from the map give a default-constructed Horas.
  std::map<int, Horas> horas;
  // Counts every lookup, so RedeDensa can prove that each item's hours are asked for at most once.
  int chamadas = 0;
  // The lambda captures this, so the HorasFixas object must outlive the walk that uses it.
  HorasItemFn fn() {
    return [this](int codigo) {
      ++chamadas;
      auto it = horas.find(codigo);
      return it == horas.end() ? Horas{} : it->second;
    };
  }
};

struct Ciclos {
  std::vector<std::pair<int, int>> vistos;
  CicloFn fn() {
    // Records each pair the walk reports as a cycle; the tests only check whether any pair was
    // reported.
    return [this](int de, int para) { vistos.emplace_back(de, para); };
  }
};

const TDateTime k10Mar1400 = encodeDateTime(2024, 3, 10, 14, 0);

TEST(LimiteNormal, HoraDoLimiteVai235959) {
  EstruturaItens e({item(1, k10Mar1400)});
  // The normal limit keeps the due day and moves the time to 23:59:59, e.g. 10 Mar 14:00 becomes
  // 10 Mar 23:59:59.
  EXPECT_EQ(toMilliseconds(dataLimiteNormal(e, 1)), toMilliseconds(encodeDateTime(2024, 3, 10, 23, 59, 59)));
}

// The limit is the earliest due day among the item, its successors and its parent chain, always at
// 23:59:59. A successor is an item whose PREDECESSORA1 or PREDECESSORA2 names this item. A
// successor with a zero due date is skipped.
TEST(LimiteNormal, MinimoSobreSucessoresEPais) {
  struct Case {
    const char* name;
    std::vector<TOS_AUX> itens;
    int calculado;
    TDateTime esperado;
  };
  // Each lambda takes the item by value and returns the changed copy.
  auto comPred1 = [](TOS_AUX i, int p) { i.PREDECESSORA1 = p; return i; };
  auto comPred2 = [](TOS_AUX i, int p) { i.PREDECESSORA2 = p; return i; };
  auto comPai = [](TOS_AUX i, int p) { i.OS_PAI = p; return i; };
  const TDateTime d8 = encodeDateTime(2024, 3, 8, 10, 0);
  const TDateTime d6 = encodeDateTime(2024, 3, 6, 7, 0);
  Case cases[] = {
      {"a successor through PREDECESSORA1 due earlier",
       {item(1, k10Mar1400), comPred1(item(2, d8), 1)}, 1, encodeDateTime(2024, 3, 8, 23, 59, 59)},
      {"a successor through PREDECESSORA2 due earlier",
       {item(1, k10Mar1400), comPred2(item(2, d8), 1)}, 1, encodeDateTime(2024, 3, 8, 23, 59, 59)},
      {"the parent's parent due earlier",
       {comPai(item(1, k10Mar1400), 2), comPai(item(2, d8), 3), item(3, d6)}, 1,
       encodeDateTime(2024, 3, 6, 23, 59, 59)},
      {"a predecessor (not a successor) is ignored",
       {comPred1(item(1, k10Mar1400), 2), item(2, d6)}, 1, encodeDateTime(2024, 3, 10, 23, 59, 59)},
      {"a successor without due date counts as missing",
       {item(1, k10Mar1400), comPred1(item(2, 0), 1)}, 1, encodeDateTime(2024, 3, 10, 23, 59, 59)},
      {"without the minimum-start flag the approval date rules",
       {item(1, k10Mar1400, 0)}, 1, encodeDateTime(2024, 2, 1, 23, 59, 59)},
      {"a cycle through the parents ends",
       {comPai(item(1, k10Mar1400), 2), comPai(item(2, d8), 1)}, 1, encodeDateTime(2024, 3, 8, 23, 59, 59)},
  };
  // The cases are not const because each item list is moved into its structure.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EstruturaItens e(std::move(c.itens));
    EXPECT_EQ(toMilliseconds(dataLimiteNormal(e, c.calculado)), toMilliseconds(c.esperado));
  }
}

TEST(LimiteFabrica, SucessoresPorTarefaSemAjusteDeHora) {
  const TDateTime d8 = encodeDateTime(2024, 3, 8, 10, 0);
  // In the factory variant a successor is found through its task list. "5; 1" contains index 1, so
  // item 2 follows item 1, and the limit is item 2's due date 8 Mar 10:00 with its hour unchanged.
  // Item 4 has no successors and keeps its own date.
  EstruturaItens e({tarefa(1, 1, "", k10Mar1400), tarefa(2, 2, "5; 1", d8), tarefa(3, 3, "2", k10Mar1400 + 5),
                    tarefa(4, 4, "", encodeDate(2024, 3, 1))});
  EXPECT_EQ(toMilliseconds(dataLimiteFabrica(e, 1)), toMilliseconds(d8));
  EXPECT_EQ(toMilliseconds(dataLimiteFabrica(e, 4)), toMilliseconds(encodeDate(2024, 3, 1)));
}

// Adds PCP_OS_HR_PREVISTA plus TOTAL_HORAS_ST of the item, every successor reached transitively,
// and its parent, counting each item once. Item 3 is reached only through item 2, giving 11 + 5 +
// 2.5 + 7 = 25.5. Item 4 has neither successor nor parent, and code 0 matches no item.
TEST(TempoTotAcumulado, SomaSucessoresEPaisUmaVezCada) {
  auto com = [](int codigo, double prevista, double st, int pred1, int pai) {
    TOS_AUX i = item(codigo, k10Mar1400);
    i.PCP_OS_HR_PREVISTA = prevista;
    i.TOTAL_HORAS_ST = st;
    i.PREDECESSORA1 = pred1;
    i.OS_PAI = pai;
    return i;
  };
  // 1 -> 2 and 1 -> 3 (successors), 2 -> 3 as well (3 counted once), parent of 1 is 4.
  EstruturaItens e({com(1, 10, 1, 0, 4), com(2, 5, 0, 1, 0), com(3, 2, 0.5, 2, 0), com(4, 7, 0, 0, 0)});
  EXPECT_DOUBLE_EQ(tempoTotAcumulado(e, 1), 10 + 1 + 5 + 2 + 0.5 + 7);
  EXPECT_DOUBLE_EQ(tempoTotAcumulado(e, 4), 7);
  EXPECT_DOUBLE_EQ(tempoTotAcumulado(e, 0), 0);
}

TEST(HorasCaminhoNormal, ProprioMaisMaiorRamoMaisPai) {
  auto com = [](int codigo, int pred1, int pred2, int pai) {
    TOS_AUX i = item(codigo, k10Mar1400);
    i.PREDECESSORA1 = pred1;
    i.PREDECESSORA2 = pred2;
    i.OS_PAI = pai;
    return i;
  };
  // Items 2 and 3 name 1 in PREDECESSORA1 and item 4 names it in PREDECESSORA2, so all three are
  // branches of item 1. Item 5 is item 1's parent.
  EstruturaItens e({com(1, 0, 0, 5), com(2, 1, 0, 0), com(3, 1, 0, 0), com(4, 0, 1, 0), com(5, 0, 0, 0)});
  HorasFixas horas;
  horas.horas = {{1, {2, 1}}, {2, {3, 3}}, {3, {5, 0}}, {4, {4, 4}}, {5, {1, 1}}};
  Ciclos ciclos;
  const Horas h = horasCaminhoNormal(e, 1, horas.fn(), ciclos.fn());
  EXPECT_DOUBLE_EQ(h.total, 2 + 5 + 1);     // own + max(max(3, 5), 4) + parent
  EXPECT_DOUBLE_EQ(h.restante, 1 + 4 + 1);  // own + max(max(3, 0), 4) + parent
  // The walk writes branch results back into the structure: item 3's TEMPO_TAKT becomes 5 and item
  // 2's remaining time becomes 3.
  EXPECT_DOUBLE_EQ(e.itens()[e.indice(3)].TEMPO_TAKT, 5);
  EXPECT_DOUBLE_EQ(e.itens()[e.indice(2)].TEMPO_TAKT_PROC_RESTANTE, 3);
  EXPECT_TRUE(ciclos.vistos.empty());
}

TEST(HorasCaminhoNormal, CicloDePredecessorasTerminaEAvisa) {
  struct Case {
    const char* name;
    std::vector<TOS_AUX> itens;
    double total;
  };
  auto com = [](int codigo, int pred1, int pai) {
    TOS_AUX i = item(codigo, k10Mar1400);
    i.PREDECESSORA1 = pred1;
    i.OS_PAI = pai;
    return i;
  };
  // In each case the walk stops at the repeated item, reports the cycle, and counts each item's
  // hours once.
  Case cases[] = {
      {"1 and 2 wait for each other", {com(1, 2, 0), com(2, 1, 0)}, 1 + 2},
      {"an item waits for itself", {com(1, 1, 0)}, 1},
      {"the parent chain returns to the item", {com(1, 0, 2), com(2, 0, 3), com(3, 0, 1)}, 1 + 2 + 3},
      {"a successor has the item as its parent", {com(1, 0, 0), com(2, 1, 1)}, 1 + 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EstruturaItens e(std::move(c.itens));
    HorasFixas horas;
    horas.horas = {{1, {1, 1}}, {2, {2, 2}}, {3, {3, 3}}};
    Ciclos ciclos;
    const Horas h = horasCaminhoNormal(e, 1, horas.fn(), ciclos.fn());
    EXPECT_DOUBLE_EQ(h.total, c.total);
    EXPECT_FALSE(ciclos.vistos.empty());
  }
}

// Item 4 is reached through two different branches, so the repeat is not treated as a cycle. The
// total is 1 + max(2 + 4, 1 + 4) = 7.
TEST(HorasCaminhoNormal, DiamanteNaoEhCiclo) {
  auto com = [](int codigo, int pred1, int pred2) {
    TOS_AUX i = item(codigo, k10Mar1400);
    i.PREDECESSORA1 = pred1;
    i.PREDECESSORA2 = pred2;
    return i;
  };
  // 1 -> 2, 1 -> 3, 2 -> 4, 3 -> 4: item 4 is met twice through different branches.
  EstruturaItens e({com(1, 0, 0), com(2, 1, 0), com(3, 0, 1), com(4, 2, 3)});
  HorasFixas horas;
  horas.horas = {{1, {1, 1}}, {2, {2, 2}}, {3, {1, 1}}, {4, {4, 4}}};
  Ciclos ciclos;
  const Horas h = horasCaminhoNormal(e, 1, horas.fn(), ciclos.fn());
  EXPECT_DOUBLE_EQ(h.total, 1 + 2 + 4);
  EXPECT_TRUE(ciclos.vistos.empty());
}

TEST(HorasCaminhoFabrica, RamosDescontamAFolgaDaDataPrevista) {
  const TDateTime d = encodeDateTime(2024, 3, 10, 12, 0);
  // Successor 2 is due one day after item 1: its 30 chain hours shrink by 24.
  EstruturaItens e({tarefa(1, 1, "", d), tarefa(2, 2, "1", d + 1), tarefa(3, 3, "1", d)});
  HorasFixas horas;
  horas.horas = {{1, {2, 2}}, {2, {30, 10}}, {3, {5, 4}}};
  Ciclos ciclos;
  const Horas h = horasCaminhoFabrica(e, 1, horas.fn(), ciclos.fn());
  EXPECT_DOUBLE_EQ(h.total, 2 + 6);    // max(30 - 24, 5)
  EXPECT_DOUBLE_EQ(h.restante, 2 + 4);  // max(10 - 24, 4)
  EXPECT_TRUE(ciclos.vistos.empty());
}

// Cycles in the task lists stop the walk and are reported whether they return to the start item or
// close further down the structure.
TEST(HorasCaminhoFabrica, CicloForaDoItemInicialTerminaEAvisa) {
  const TDateTime d = encodeDateTime(2024, 3, 10, 12, 0);
  struct Case {
    const char* name;
    std::vector<TOS_AUX> itens;
    double total;
  } cases[] = {
      {"2 -> 3 -> 2 below the start",
       {tarefa(1, 1, "", d), tarefa(2, 2, "1;3", d), tarefa(3, 3, "2", d)}, 1 + 2 + 3},
      {"back to the start", {tarefa(1, 1, "2", d), tarefa(2, 2, "1", d)}, 1 + 2},
      {"an item follows itself", {tarefa(1, 1, "", d), tarefa(2, 2, "1;2", d)}, 1 + 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EstruturaItens e(std::move(c.itens));
    HorasFixas horas;
    horas.horas = {{1, {1, 1}}, {2, {2, 2}}, {3, {3, 3}}};
    Ciclos ciclos;
    const Horas h = horasCaminhoFabrica(e, 1, horas.fn(), ciclos.fn());
    EXPECT_DOUBLE_EQ(h.total, c.total);
    EXPECT_FALSE(ciclos.vistos.empty());
  }
}

TEST(HorasCaminhoFabrica, RedeDensaCalculaCadaItemUmaVez) {
  // 40 layers of two tasks, each following both tasks of the layer before: 2^40 paths.
  const TDateTime d = encodeDateTime(2024, 3, 10, 12, 0);
  std::vector<TOS_AUX> itens{tarefa(1, 1, "", d)};
  std::string anteriores = "1";
  int codigo = 2;
  // Item codes and task indexes coincide: layer n holds codes and indexes 2n and 2n + 1.
  for (int camada = 1; camada <= 40; ++camada) {
    const int a = 2 * camada, b = 2 * camada + 1;
    itens.push_back(tarefa(codigo++, a, anteriores, d));
    itens.push_back(tarefa(codigo++, b, anteriores, d));
    // Each following layer names both tasks of this layer as predecessors.
    anteriores = std::to_string(a) + ";" + std::to_string(b);
  }
  EstruturaItens e(std::move(itens));
  HorasFixas horas;
  for (int i = 1; i < codigo; ++i) horas.horas[i] = {1, 0.5};
  Ciclos ciclos;
  const Horas h = horasCaminhoFabrica(e, 1, horas.fn(), ciclos.fn());
  // With one hour per task, the longest path crosses 41 tasks, giving 41 total and 41 * 0.5
  // remaining. The 81 items were looked up at most once each, so results are reused rather than
  // recomputed once per path.
  EXPECT_DOUBLE_EQ(h.total, 41);
  EXPECT_DOUBLE_EQ(h.restante, 20.5);
  EXPECT_LE(horas.chamadas, codigo - 1);
  EXPECT_TRUE(ciclos.vistos.empty());
}

TEST(HorasCaminhoFabrica, SegundoRamoJaVisitadoNaoSomaDeNovo) {
  // Start 1 is followed by 2 and 3; 3 also follows 2. The first branch walks 2 -> 3; the visited list then
  // holds 3, so the start's second branch (3) adds nothing of its own.
  const TDateTime d = encodeDateTime(2024, 3, 10, 12, 0);
  EstruturaItens e({tarefa(1, 1, "", d), tarefa(2, 2, "1", d), tarefa(3, 3, "1;2", d)});
  HorasFixas horas;
  horas.horas = {{1, {1, 1}}, {2, {2, 2}}, {3, {4, 4}}};
  Ciclos ciclos;
  // Meeting the already-visited item 3 again is not reported as a cycle.
  EXPECT_DOUBLE_EQ(horasCaminhoFabrica(e, 1, horas.fn(), ciclos.fn()).total, 1 + 2 + 4);
  EXPECT_TRUE(ciclos.vistos.empty());
}

}  // namespace
}  // namespace krx::engines::indicators
