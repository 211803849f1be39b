// T-SQL tokenizer (see tsql_tokenizer.h).
#include "db/tsql_tokenizer.h"

#include <array>
#include <cctype>
#include <cstddef>

#include "base/text.h"
#include "db/error.h"

namespace krx::db::tsql {
namespace {

// Bytes of 0x80 and above count as identifier starts, so multi-byte UTF-8 letters are read whole
// into a word.
bool isIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Every failure of the tokenizer is a DbError of kind Syntax.
[[noreturn]] void fail(const std::string& what) {
  throw DbError(ErrorKind::Syntax, "Erro de sintaxe no texto T-SQL: " + what);
}

}  // namespace

bool Token::is(TokenKind k, std::string_view t) const { return kind == k && base::sameTextNoCase(text, t); }

bool Token::isWord(std::string_view word) const { return kind == TokenKind::Word && base::sameTextNoCase(text, word); }

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  out.reserve(sql.size() / 4 + 4);
  const std::size_t n = sql.size();
  std::size_t i = 0;
  // Returns 0 past the end, so lookaheads such as at(i + 1) need no bounds check; 0 matches no
  // character class here.
  auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };

  // Reads a delimited literal starting after its opening character; `close` doubled stands for itself.
  auto readDelimited = [&](char close, const char* what) {
    std::string value;
    for (;;) {
      // Reaching the end of the text before the closing character throws.
      if (i >= n) fail(std::string(what) + " sem terminação");
      const char c = sql[i++];
      if (c == close) {
        // A doubled closing character stands for one, e.g. 'it''s' gives it's; a single one ends
        // the literal.
        if (i < n && sql[i] == close) {
          value += close;
          ++i;
          continue;
        }
        return value;
      }
      value += c;
    }
  };

  while (i < n) {
    const unsigned char c = at(i);
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && at(i + 1) == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      int depth = 0;
      do {
        if (i >= n) fail("comentário /* sem terminação");
        if (at(i) == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (at(i) == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0);
      continue;
    }
    if (c == '\'') {
      ++i;
      out.push_back({TokenKind::String, readDelimited('\'', "texto entre aspas simples")});
      continue;
    }
    // The N prefix is dropped, so N'x' gives the same String token as 'x'.
    if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      i += 2;
      out.push_back({TokenKind::String, readDelimited('\'', "texto entre aspas simples")});
      continue;
    }
    if (c == '"') {
      ++i;
      out.push_back({TokenKind::QuotedId, readDelimited('"', "identificador entre aspas duplas")});
      continue;
    }
    if (c == '[') {
      ++i;
      out.push_back({TokenKind::QuotedId, readDelimited(']', "identificador entre colchetes")});
      continue;
    }
    if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
      const std::size_t start = i;
      // "0x" with no hex digits after it still gives the Number token "0x".
      i += 2;
      while (i < n && std::isxdigit(at(i))) ++i;
      out.push_back({TokenKind::Number, std::string(sql.substr(start, i - start))});
      continue;
    }
    // A leading dot is accepted (".5"), and so is a trailing one: "1." gives the token "1.".
    if (isDigit(c) || (c == '.' && isDigit(at(i + 1)))) {
      const std::size_t start = i;
      while (isDigit(at(i))) ++i;
      if (at(i) == '.') {
        ++i;
        while (isDigit(at(i))) ++i;
      }
      // The exponent is consumed only when a digit, or a sign and a digit, follows; "1e" gives
      // Number "1" and then Word "e". The i += 2 skips the 'e' and either the sign or the first
      // digit.
      if ((at(i) == 'e' || at(i) == 'E') &&
          (isDigit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && isDigit(at(i + 2))))) {
        i += 2;
        while (isDigit(at(i))) ++i;
      }
      out.push_back({TokenKind::Number, std::string(sql.substr(start, i - start))});
      continue;
    }
    if (isIdentStart(c)) {
      const std::size_t start = i;
      while (isIdentChar(at(i))) ++i;
      out.push_back({TokenKind::Word, std::string(sql.substr(start, i - start))});
      continue;
    }
    // The first name character must be ASCII, though later ones may be any identifier byte; a lone
    // ':' that is not part of "::" ends in the unexpected-character error.
    if (c == ':' && isIdentStart(at(i + 1)) && at(i + 1) < 0x80) {
      const std::size_t start = i++;
      while (isIdentChar(at(i))) ++i;
      out.push_back({TokenKind::Param, std::string(sql.substr(start, i - start))});
      continue;
    }
    if (c == '@' && (isIdentStart(at(i + 1)) || at(i + 1) == '@')) {
      const std::size_t start = i;
      i += at(i + 1) == '@' ? 2 : 1;
      while (isIdentChar(at(i))) ++i;
      out.push_back({TokenKind::Variable, std::string(sql.substr(start, i - start))});
      continue;
    }
    if (c == '#' && (isIdentStart(at(i + 1)) || at(i + 1) == '#')) {
      const std::size_t start = i;
      i += at(i + 1) == '#' ? 2 : 1;
      while (isIdentChar(at(i)) || at(i) == '#') ++i;
      out.push_back({TokenKind::TempName, std::string(sql.substr(start, i - start))});
      continue;
    }
    // Two-character operators are tried first, so that "<=" is not split into "<" and "=". Near
    // the end of the text, substr returns fewer than two characters and nothing matches.
    static constexpr std::array<std::string_view, 10> kTwoChar = {"<=", ">=", "<>", "!=", "!<", "!>", "||", "::", "+=", "-="};
    bool matched = false;
    for (std::string_view op : kTwoChar) {
      if (sql.substr(i, 2) == op) {
        out.push_back({TokenKind::Punct, std::string(op)});
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    static constexpr std::string_view kOneChar = "(),.;+-*/%=<>&|^~";
    if (kOneChar.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back({TokenKind::Punct, std::string(1, static_cast<char>(c))});
      ++i;
      continue;
    }
    // Any other byte, e.g. '?' or a lone '!', throws.
    fail(std::string("caractere inesperado '") + static_cast<char>(c) + "'");
  }
  return out;
}

}  // namespace krx::db::tsql
