// Token trees for the T-SQL rewrites: every parenthesised part becomes one group node, so each rewrite
// works on one nesting level at a time and never crosses a parenthesis by accident.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/tsql_tokenizer.h"

namespace krx::db::tsql {

struct Node;
using List = std::vector<Node>;

struct Node {
  Token tok;          // unused for groups
  bool group = false;  // "(" kids ")"
  List kids;

  bool isWord(std::string_view w) const { return !group && tok.isWord(w); }
  bool isPunct(std::string_view p) const { return !group && tok.isPunct(p); }
  bool is(TokenKind k) const { return !group && tok.kind == k; }
};

Node word(std::string text);
Node punct(std::string text);
Node quotedId(std::string name);
Node stringLit(std::string value);
Node number(std::string text);
Node groupOf(List kids);

/// Builds the tree of a token list. Throws DbError (ErrorKind::Syntax) for unbalanced parentheses.
List buildTree(const std::vector<Token>& tokens);
/// Tokenizes and builds the tree of a fixed SQL text (used for the generated parts of rewrites).
List parseSql(std::string_view sql);

/// Words that are never function names nor column aliases (keywords of T-SQL and SQLite).
bool isReserved(std::string_view word);

/// Splits a list at the top-level occurrences of a punctuation mark.
std::vector<List> splitAt(const List& list, std::string_view punctText);
/// Joins lists with a punctuation mark between them.
List joinWith(const std::vector<List>& parts, std::string_view punctText);
/// Appends `src` to `dst`.
void append(List& dst, const List& src);
/// Nodes [from, to) of a list.
List slice(const List& list, std::size_t from, std::size_t to);
/// Index of the first top-level Word equal to one of `words` at or after `from`, or list.size().
std::size_t findWord(const List& list, std::size_t from, std::initializer_list<std::string_view> words);

/// SQLite text of a list: single blanks between tokens, none inside function calls and around dots.
std::string toSql(const List& list);

}  // namespace krx::db::tsql
