// Small text helpers shared by every engine: comparisons, line-break removal, splitting, SQL quoting and
// command-line switches.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace krx::foundation {

using base::sameTextNoCase;
using base::trim;
using base::upperCase;

/// The text as an SQL string literal: enclosed in single quotes, embedded quotes doubled.
std::string QuotedStr(std::string_view text);

/// Equal after trimming and upper-casing both.
bool TextoIgual(std::string_view a, std::string_view b);
bool MesmoTexto(std::string_view a, std::string_view b);
/// Empty after trimming.
bool TextoVazio(std::string_view text);
/// Every CR LF replaced by one blank, then every remaining LF removed.
std::string RemoverQuebrasLinha(std::string_view text);
/// Every CR LF, LF and CR replaced by one blank.
std::string TextoEmUmaLinha(std::string_view text);

/// The pieces of the text between separators, in order, leading blanks of each piece skipped. Empty pieces
/// between two separators are kept; an empty text gives no piece.
std::vector<std::string> ObterListaTexto(char separador, std::string_view texto);

/// Splits at the separator. The parts are stored from index 1 upward (index 0 holds an empty text, so that
/// part i is partes[i]); returns the number of parts.
int DividirTexto(std::string_view texto, std::vector<std::string>& partes, char separador);

/// A copy of A when the condition holds, else of B.
template <typename T>
T SeVariant(bool condicao, const T& a, const T& b) {
  return condicao ? a : b;
}

/// True when some command-line argument (after the program name) equals the name, case-insensitively.
/// The first form reads the process's own command line.
bool ExisteParametro(std::string_view nome);
bool ExisteParametro(std::string_view nome, std::span<const std::string> argumentos);

/// The process's command-line arguments, without the program name (from /proc/self/cmdline).
std::vector<std::string> processArguments();

}  // namespace krx::foundation
