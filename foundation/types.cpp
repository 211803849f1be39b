// Property table of TOperacao.
#include "foundation/types.h"

#include "db/connection.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

using P = TOperacao::Propriedade;
using K = TOperacao::TipoPropriedade;

// One entry per TOperacao field, in serialisation order; the entry count must stay equal to
// kNumPropriedades (43). Tipo changes conversion only for double members: DataHora and Real
// entries both point at doubles, and the kind picks date or number handling. Names are matched
// case-insensitively, so no two entries may differ only in case.
const std::array<P, TOperacao::kNumPropriedades> kPropriedades = {{
    {"COD_EMPRESA", K::Inteiro, &TOperacao::FCOD_EMPRESA},
    {"CODIGO", K::Inteiro, &TOperacao::FCODIGO},
    {"COD_OPERACAO", K::Texto, &TOperacao::FCOD_OPERACAO},
    {"SEQUENCIA", K::Inteiro, &TOperacao::FSEQUENCIA},
    {"SEQ_OPERACAO", K::Inteiro, &TOperacao::FSEQ_OPERACAO},
    {"NOME_OPERACAO", K::Texto, &TOperacao::FNOME_OPERACAO},
    {"COD_MAQUINA", K::Inteiro, &TOperacao::FCOD_MAQUINA},
    {"NOME_MAQUINA", K::Texto, &TOperacao::FNOME_MAQUINA},
    {"OBS_OPERACAO", K::Bytes, &TOperacao::FOBS_OPERACAO},
    {"COD_MASCARA_INSPECAO", K::Inteiro, &TOperacao::FCOD_MASCARA_INSPECAO},
    {"MASCARA_INSPECAO", K::Texto, &TOperacao::FMASCARA_INSPECAO},
    {"COD_TP_SERVICO", K::Inteiro, &TOperacao::FCOD_TP_SERVICO},
    {"TIPO_SERVICO", K::Texto, &TOperacao::FTIPO_SERVICO},
    {"COD_OS", K::Inteiro, &TOperacao::FCOD_OS},
    {"COD_OS_AUX", K::Inteiro, &TOperacao::FCOD_OS_AUX},
    {"COD_OS_COMPLETO", K::Texto, &TOperacao::FCOD_OS_COMPLETO},
    {"TITULO", K::Texto, &TOperacao::FTITULO},
    {"SUBTITULO", K::Texto, &TOperacao::FSUBTITULO},
    {"COD_PECAS", K::Texto, &TOperacao::FCOD_PECAS},
    {"N_DESENHO", K::Texto, &TOperacao::FN_DESENHO},
    {"COD_INTERNO_PRODUTO", K::Texto, &TOperacao::FCOD_INTERNO_PRODUTO},
    {"COD_ORCAMENTOS", K::Texto, &TOperacao::FCOD_ORCAMENTOS},
    {"QTDE_PECAS", K::Real, &TOperacao::FQTDE_PECAS},
    {"APONTAMENTO_DATA_INI", K::DataHora, &TOperacao::FAPONTAMENTO_DATA_INI},
    {"APONTAMENTO_DATA_FIM", K::DataHora, &TOperacao::FAPONTAMENTO_DATA_FIM},
    {"DEFINIDO_MANUALMENTE", K::Inteiro, &TOperacao::FDEFINIDO_MANUALMENTE},
    {"TOTAL_HRS", K::Real, &TOperacao::FTOTAL_HRS},
    {"TEMPO_SETUP", K::DataHora, &TOperacao::FTEMPO_SETUP},
    {"HR_ESTIMADAS_UNI", K::Real, &TOperacao::FHR_ESTIMADAS_UNI},
    {"DT_CONCLU_PP_ANTERIOR", K::DataHora, &TOperacao::FDT_CONCLU_PP_ANTERIOR},
    {"COD_MAQ_PP_ANTERIOR", K::Inteiro, &TOperacao::FCOD_MAQ_PP_ANTERIOR},
    {"NOME_MAQ_PP_ANTERIOR", K::Texto, &TOperacao::FNOME_MAQ_PP_ANTERIOR},
    {"DT_PREV_CON_OP_ABERTO", K::DataHora, &TOperacao::FDT_PREV_CON_OP_ABERTO},
    {"DT_PRIMEIRO_APONT", K::DataHora, &TOperacao::FDT_PRIMEIRO_APONT},
    {"DT_INCIO_PREVISTO", K::DataHora, &TOperacao::FDT_INCIO_PREVISTO},
    {"DT_TERMINO_PREVISTO", K::DataHora, &TOperacao::FDT_TERMINO_PREVISTO},
    {"TEMPO_TAKT_TP_SERVICO", K::Real, &TOperacao::FTEMPO_TAKT_TP_SERVICO},
    {"POSICAO_DESENHO", K::Texto, &TOperacao::FPOSICAO_DESENHO},
    {"REVISAO_DESENHO", K::Texto, &TOperacao::FREVISAO_DESENHO},
    {"COD_PROXIMA_OPERACAO", K::Texto, &TOperacao::FCOD_PROXIMA_OPERACAO},
    {"TEMPO_SETUP_TIME", K::DataHora, &TOperacao::FTEMPO_SETUP_TIME},
    {"ESTIMATIVA_TIME_UNI", K::Texto, &TOperacao::FESTIMATIVA_TIME_UNI},
    {"TOTAL_HRS_TIME", K::Texto, &TOperacao::FTOTAL_HRS_TIME},
}};

}  // namespace

// The table is a namespace-scope constant, so the returned reference stays valid for the rest of
// the program.
const std::array<TOperacao::Propriedade, TOperacao::kNumPropriedades>& TOperacao::Propriedades() {
  return kPropriedades;
}

// Linear scan of the entries that returns the first match, so "codigo" finds CODIGO.
const TOperacao::Propriedade* TOperacao::PropriedadePorNome(std::string_view nome) {
  for (const auto& p : kPropriedades) {
    if (sameTextNoCase(p.Nome, nome)) return &p;
  }
  return nullptr;
}

// std::visit instantiates the lambda for whichever member-pointer alternative Campo holds.
db::Value TOperacao::Valor(const Propriedade& p) const {
  return std::visit(
      [&](auto member) -> db::Value {
        // Reads this object's field through the member pointer.
        const auto& v = this->*member;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double>) {
          // Example: TEMPO_SETUP (DataHora) becomes a date value and QTDE_PECAS (Real) a plain
          // number, though both members are doubles.
          return p.Tipo == TipoPropriedade::DataHora ? db::Value::date(v) : db::Value(v);
        } else {
          // Text, int and Bytes fields go straight to the db::Value constructor for their type.
          return db::Value(v);
        }
      },
      p.Campo);
}

void TOperacao::DefinirValor(const Propriedade& p, const db::Value& v) {
  std::visit(
      [&](auto member) {
        auto& f = this->*member;
        using V = std::decay_t<decltype(f)>;
        // Each branch reads the value with the accessor matching the member's type; integers are
        // narrowed to int.
        if constexpr (std::is_same_v<V, std::string>) {
          f = v.asString();
        } else if constexpr (std::is_same_v<V, int>) {
          f = static_cast<int>(v.asInteger());
        } else if constexpr (std::is_same_v<V, double>) {
          // The same DataHora/Real split as Valor, so a date written out by Valor is read back
          // through asDateTime.
          f = p.Tipo == TipoPropriedade::DataHora ? v.asDateTime() : v.asFloat();
        } else {
          // The only remaining alternative is a db::Bytes member.
          f = v.asBytes();
        }
      },
      p.Campo);
}

void TOperacao::PreencherDaConsulta(const db::Query& q) {
  for (const auto& p : kPropriedades) {
    // Columns the query lacks are skipped, so a query selecting only CODIGO and TITULO sets just
    // those two fields. Only the current row is read, so call this once per row after moving the
    // query to it.
    if (q.hasField(p.Nome)) DefinirValor(p, q.field(p.Nome));
  }
}

}  // namespace krx::foundation
