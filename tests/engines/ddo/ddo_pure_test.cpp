// The task list's own calculations: time texts, urgency levels, grouping codes, grouping and renumbering of
// a queue, and the name of the temporary table.
#include <gtest/gtest.h>

#include <unistd.h>

#include "engines/ddo/ddo_calc.h"

namespace krx::engines::ddo {
namespace {

// Seconds and minutes borrow from the next part up. In "100:00:30" minus 01:00:45, 30 − 45 borrows
// a minute to give 45, and the hours become 98. Hours are padded to two digits ("2:00:00" gives
// "02:00:00"), and a set-up longer than the total gives "00:00:00".
TEST(TempoOperacaoTest, SubtraiOSetupEmprestandoEntreAsPartes) {
  struct Case {
    const char* total;
    TDateTime setup;
    const char* esperado;
  } cases[] = {
      {"10:05:00", encodeTime(0, 30, 0), "09:35:00"},
      {"2:00:00", 0.0, "02:00:00"},
      {"100:00:30", encodeTime(1, 0, 45), "98:59:45"},
      {"0:10:05", encodeTime(0, 0, 5), "00:10:00"},
      {"00:20:00", encodeTime(0, 30, 0), "00:00:00"},  // set-up longer than the total
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(CalcularTempoOperacao(c.total, c.setup), c.esperado);
  }
}

// Anything but exactly three numeric fields throws `std::invalid_argument`, including the empty
// text.
TEST(TempoOperacaoTest, TextoQueNaoETresNumerosFalha) {
  for (const char* texto : {"", "10:00", "1:2:3:4", "a:00:00", "10:0x:00"}) {
    SCOPED_TRACE(texto);
    EXPECT_THROW(CalcularTempoOperacao(texto, 0.0), std::invalid_argument);
  }
}

// The plan runs 08:00–14:00. With no booking the level rises at 10:00 and at 12:00. With a first
// booking at 08:30 the same steps come at 12:00 and 14:00, and the cases check the second on each
// side of every step.
TEST(NivelUrgenciaTest, TercosDoPlanoAntesEDepoisDoPrimeiroApontamento) {
  const TDateTime inicio = encodeDateTime(2024, 3, 5, 8, 0);
  const TDateTime fim = encodeDateTime(2024, 3, 5, 14, 0);
  const TDateTime apontado = encodeDateTime(2024, 3, 5, 8, 30);
  struct Case {
    int h, m, s;
    TDateTime primeiro;
    int esperado;
  } cases[] = {
      {9, 59, 59, 0.0, 0}, {10, 0, 0, 0.0, 1}, {11, 59, 59, 0.0, 1}, {12, 0, 0, 0.0, 2},
      {11, 59, 59, apontado, 0}, {12, 0, 0, apontado, 1}, {13, 59, 59, apontado, 1}, {14, 0, 0, apontado, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + (c.primeiro > 0 ? " booked" : ""));
    EXPECT_EQ(CalcularNivelUrgencia(inicio, fim, c.primeiro, "06:00:00", encodeDateTime(2024, 3, 5, c.h, c.m, c.s)),
              c.esperado);
  }
}

// The cases show codes 5–14 mapping to `TOS.CAMPO_ADICIONAL1`–`10` and 15–24 to
// `TOS_AUX.CAMPO_ADICIONAL1`–`10`. Code 0 and an out-of-range code such as −3 give
// `TOS_AUX.CAMPO_ADICIONAL10`.
TEST(CampoAgrupamentoTest, CodigosDaConfiguracao) {
  struct Case {
    int codigo;
    const char* campo;
  } cases[] = {
      {0, "TOS_AUX.CAMPO_ADICIONAL10"},  {1, "TOS_AUX.COD_PECAS"},
      {2, "TOS_AUX.N_DESENHO"},          {3, "TLISTA_TAREFA.COD_INTERNO_PRODUTO"},
      {4, "TLISTA_TAREFA.COD_ORCAMENTOS"}, {5, "TOS.CAMPO_ADICIONAL1"},
      {14, "TOS.CAMPO_ADICIONAL10"},     {15, "TOS_AUX.CAMPO_ADICIONAL1"},
      {23, "TOS_AUX.CAMPO_ADICIONAL9"},  {24, "TOS_AUX.CAMPO_ADICIONAL10"},
      {-3, "TOS_AUX.CAMPO_ADICIONAL10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codigo);
    EXPECT_EQ(CampoAgrupamento(c.codigo), c.campo);
  }
}

// Returns the new positions in the input order of the tasks.
std::vector<int> novas(const std::vector<TarefaAgrupamento>& fila) {
  std::vector<int> r;
  for (const auto& t : fila) r.push_back(t.SEQUENCIA_NOVA);
  return r;
}

// B (task 2) and C|A (task 4) share a piece with the reference, so they take positions 1 and 2 in
// their old order. X, the unique placeholder and D follow as 3, 4 and 5.
TEST(AgruparFilaTest, ValoresDaReferenciaVaoParaAFrenteNaOrdemAntiga) {
  // In progress: "A|B". Queue: X, B, (empty, made unique), C|A, D.
  std::vector<TarefaAgrupamento> fila{{1, "X"}, {2, "B"}, {3, "#KRX#1_17"}, {4, "C|A"}, {5, "D"}};
  AgruparFila(fila, {"A", "B"});
  EXPECT_EQ(novas(fila), (std::vector<int>{3, 1, 4, 2, 5}));
}

// Task 3 is locked and keeps position 3, and the other tasks are numbered around it.
TEST(AgruparFilaTest, TarefaTravadaMantemAPosicao) {
  std::vector<TarefaAgrupamento> fila{{1, "X"}, {2, "B"}, {3, "X", true}, {4, "C|A"}, {5, "D"}};
  AgruparFila(fila, {"A", "B"});
  EXPECT_EQ(novas(fila), (std::vector<int>{5, 1, 3, 4, 6}));
}

// Task 2 matches through "12", while the empty piece of "7|" matches nothing, so the order becomes
// {2, 1}.
TEST(AgruparFilaTest, PedacoVazioNaoAgrupa) {
  // Budget lists end with "|": the empty piece after it matches nothing.
  std::vector<TarefaAgrupamento> fila{{1, "7|"}, {2, "12|"}};
  AgruparFila(fila, {"12", ""});
  EXPECT_EQ(novas(fila), (std::vector<int>{2, 1}));
}

// Returns the first `n` positions not in the locked set: locked {2, 5} with n = 4 gives 1, 3, 4,
// 6, and n = 0 gives an empty list.
TEST(PosicoesLivresTest, ContornaAsPosicoesTravadas) {
  EXPECT_EQ(PosicoesLivres({2, 5}, 4), (std::vector<int>{1, 3, 4, 6}));
  EXPECT_EQ(PosicoesLivres({}, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(PosicoesLivres({1, 2}, 0), (std::vector<int>{}));
}

// The name joins the process id and the database name. Hyphens, blanks and semicolons in the
// database name become underscores, so "A-B c;d" gives "A_B_c_d".
TEST(TabelaTemporariaTest, NomeUnicoPorProcessoEBanco) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(NomeTabelaTemporaria("FABRICA1"), "##TLISTA_TAREFA_TEMP_" + pid + "_FABRICA1");
  EXPECT_EQ(NomeTabelaTemporaria("A-B c;d"), "##TLISTA_TAREFA_TEMP_" + pid + "_A_B_c_d");
}

}  // namespace
}  // namespace krx::engines::ddo
