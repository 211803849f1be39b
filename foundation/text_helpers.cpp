// Text helpers.
#include "foundation/text_helpers.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace krx::foundation {

// Each single quote is doubled inside the quotes: O'Neil becomes 'O''Neil'.
std::string QuotedStr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Compares case-insensitively after trimming both sides, so " abc" equals "ABC ".
bool TextoIgual(std::string_view a, std::string_view b) { return upperCase(trim(a)) == upperCase(trim(b)); }

bool MesmoTexto(std::string_view a, std::string_view b) { return TextoIgual(a, b); }

bool TextoVazio(std::string_view text) { return trim(text).empty(); }

// A CRLF pair becomes one space, a lone LF is dropped and a lone CR is kept. For example,
// "a\r\nb\nc" gives "a bc".
std::string RemoverQuebrasLinha(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (text[i] != '\n') {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Every break becomes one space, with a CRLF pair counting as one break: "a\r\nb\nc" gives "a b
// c".
std::string TextoEmUmaLinha(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (text[i] == '\r' || text[i] == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> ObterListaTexto(char separador, std::string_view texto) {
  std::vector<std::string> out;
  for (std::string_view piece : base::split(texto, separador)) {
    // Removes only leading spaces. An all-space piece returns npos, which min turns into the
    // piece's size, leaving it empty.
    piece.remove_prefix(std::min(piece.find_first_not_of(' '), piece.size()));
    out.emplace_back(piece);
  }
  return out;
}

int DividirTexto(std::string_view texto, std::vector<std::string>& partes, char separador) {
  // partes[0] is an empty placeholder, so the pieces start at index 1 and the returned count
  // equals the number of pieces.
  partes.assign(1, std::string());
  for (std::string_view piece : base::split(texto, separador)) partes.emplace_back(piece);
  if (partes.size() == 1) partes.emplace_back();  // an empty text is one empty piece
  return static_cast<int>(partes.size()) - 1;
}

std::vector<std::string> processArguments() {
  // Reads the Linux kernel's NUL-separated command line; the first entry, the program itself, is
  // dropped below.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    // Stepping past the trailing NUL reaches the end of the buffer, so no empty final argument is
    // added; empty arguments in the middle are kept.
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

bool ExisteParametro(std::string_view nome, std::span<const std::string> argumentos) {
  for (const auto& a : argumentos) {
    // An argument matches only as a whole, ignoring case: "-X" matches "-x", but "-xy" does not.
    if (sameTextNoCase(a, nome)) return true;
  }
  return false;
}

bool ExisteParametro(std::string_view nome) {
  // The command line is read from the kernel again on every call.
  const auto args = processArguments();
  return ExisteParametro(nome, args);
}

}  // namespace krx::foundation
