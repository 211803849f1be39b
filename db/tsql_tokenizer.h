// Tokenizer of T-SQL texts for the SQLite translation: literals, quoted identifiers, comments, named
// parameters, variables and temporary-table names are recognised so that the rewrites never look inside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krx::db::tsql {

enum class TokenKind {
  Word,      // keyword or plain identifier
  QuotedId,  // "name" or [name]; text holds the name without quotes
  String,    // '...' or N'...'; text holds the value without quotes, '' undone
  Number,    // 12, 1.5, .5, 1e3; hex literals 0x1F keep their "0x" text
  Param,     // :NAME (text with the colon)
  Variable,  // @name or @@name (text with the at signs)
  TempName,  // #name or ##name (text with the hashes)
  Punct,     // operators and punctuation: ( ) , . ; + - * / % = < > <= >= <> != !< !> || :: & | ^ ~
};

struct Token {
  TokenKind kind = TokenKind::Punct;
  std::string text;

  bool is(TokenKind k, std::string_view t) const;
  /// A Word equal to `word`, ignoring ASCII case.
  bool isWord(std::string_view word) const;
  bool isPunct(std::string_view p) const { return kind == TokenKind::Punct && text == p; }
};

/// Splits a T-SQL text into tokens; whitespace and comments (-- and nested /* */) are dropped.
/// Throws DbError (ErrorKind::Syntax) for an unterminated literal, quoted identifier or comment.
std::vector<Token> tokenize(std::string_view sql);

}  // namespace krx::db::tsql
