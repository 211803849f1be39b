// Token trees for the T-SQL rewrites (see tsql_tree.h).
#include "db/tsql_tree.h"

#include <algorithm>
#include <iterator>
#include <initializer_list>

#include "base/text.h"
#include "db/error.h"

namespace krx::db::tsql {
namespace {

// Sorted, lower case.
constexpr std::string_view kReserved[] = {
    "add", "all", "alter", "and", "any", "apply", "as", "asc", "begin", "between", "by", "cascade", "case",
    "check", "close", "collate", "column", "commit", "constraint", "create", "cross", "cursor", "declare",
    "default", "delete", "desc", "distinct", "drop", "else", "end", "escape", "except", "exec", "execute",
    "exists", "fetch", "for", "foreign", "from", "full", "glob", "go", "group", "having", "holdlock", "if",
    "in", "index", "inner", "insert", "intersect", "into", "is", "join", "key", "left", "like", "limit",
    "match", "merge", "natural", "next", "nolock", "not", "null", "of", "offset", "on", "only", "open",
    "option", "or", "order", "outer", "over", "partition", "percent", "primary", "print", "readpast",
    "references", "regexp", "return", "returning", "right", "rollback", "rowlock", "rows", "select", "set",
    "some", "table", "then", "ties", "to", "top", "tran", "transaction", "union", "unique", "update",
    "updlock", "using", "values", "view", "when", "where", "while", "with", "xml"};
// The sorted order is what lets isReserved use a binary search, so a word added out of order stops
// the build here instead of silently failing lookups.
static_assert(std::is_sorted(std::begin(kReserved), std::end(kReserved)));

// buildTree starts with one list on its stack and rejects a "(" once the stack exceeds this size,
// so at most 200 parentheses may be open at once and the 201st nested "(" throws.
constexpr std::size_t kMaxDepth = 200;  // nesting levels; the rewrites recurse once per level

[[noreturn]] void unbalanced() {
  throw DbError(ErrorKind::Syntax, "Erro de sintaxe no texto T-SQL: parênteses desbalanceados");
}

// Each occurrence of the quote character is doubled, so with a single quote the text it's becomes
// it''s.
void escapeInto(std::string& out, const std::string& text, char quote) {
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
}

void emitToken(std::string& out, const Token& t) {
  switch (t.kind) {
    case TokenKind::QuotedId:
      // A name is written in brackets when it holds no ']'. Otherwise it is double-quoted with
      // inner '"' doubled, so a]b becomes "a]b".
      if (t.text.find(']') == std::string::npos) {
        out += '[';
        out += t.text;
        out += ']';
      } else {
        out += '"';
        escapeInto(out, t.text, '"');
        out += '"';
      }
      break;
    case TokenKind::String:
      out += '\'';
      escapeInto(out, t.text, '\'');
      out += '\'';
      break;
    case TokenKind::Number:
      // A hexadecimal number becomes a SQLite blob literal, which needs an even digit count: 0xABC
      // becomes X'0ABC'. A bare "0x" is only two characters long and is copied as it stands.
      if (t.text.size() > 2 && (t.text[1] == 'x' || t.text[1] == 'X')) {
        std::string hex = t.text.substr(2);
        if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
        out += "X'" + hex + "'";
      } else {
        out += t.text;
      }
      break;
    default:
      out += t.text;
      break;
  }
}

// A non-reserved word just before a group is taken for a call, so count(x) keeps its parenthesis
// attached while in (1, 2) gets a blank.
bool isFunctionName(const Node& n) { return n.is(TokenKind::Word) && !isReserved(n.tok.text); }

// Recurses once per group, so the depth is bounded by the limit buildTree enforces. Tokens a . b ,
// f ( x ) come out as "a.b, f(x)".
void emit(std::string& out, const List& list) {
  const Node* prev = nullptr;
  for (const Node& n : list) {
    bool space = prev != nullptr;
    if (prev != nullptr) {
      if (prev->isPunct(".")) space = false;
      if (n.isPunct(",") || n.isPunct(".")) space = false;
      if (n.group && isFunctionName(*prev)) space = false;
    }
    if (space) out += ' ';
    if (n.group) {
      out += '(';
      emit(out, n.kids);
      out += ')';
    } else {
      emitToken(out, n.tok);
    }
    prev = &n;
  }
}

}  // namespace

Node word(std::string text) { return Node{Token{TokenKind::Word, std::move(text)}, false, {}}; }
Node punct(std::string text) { return Node{Token{TokenKind::Punct, std::move(text)}, false, {}}; }
Node quotedId(std::string name) { return Node{Token{TokenKind::QuotedId, std::move(name)}, false, {}}; }
Node stringLit(std::string value) { return Node{Token{TokenKind::String, std::move(value)}, false, {}}; }
Node number(std::string text) { return Node{Token{TokenKind::Number, std::move(text)}, false, {}}; }
// The "(" token is stored only to fill the field; group nodes are recognised by the flag.
Node groupOf(List kids) { return Node{Token{TokenKind::Punct, "("}, true, std::move(kids)}; }

// The stack holds one list per unclosed "(", with the top level at the bottom. Tokens always go
// into the innermost open list.
List buildTree(const std::vector<Token>& tokens) {
  std::vector<List> stack(1);
  for (const Token& t : tokens) {
    if (t.isPunct("(")) {
      if (stack.size() > kMaxDepth) {
        throw DbError(ErrorKind::Syntax, "Erro de sintaxe no texto T-SQL: parênteses aninhados demais");
      }
      stack.emplace_back();
    } else if (t.isPunct(")")) {
      if (stack.size() < 2) unbalanced();
      // A ")" turns the innermost list into one group node and appends that node to its parent
      // list.
      Node g = groupOf(std::move(stack.back()));
      stack.pop_back();
      stack.back().push_back(std::move(g));
    } else {
      stack.back().push_back(Node{t, false, {}});
    }
  }
  // More than one list left here means some "(" was never closed.
  if (stack.size() != 1) unbalanced();
  return std::move(stack.front());
}

List parseSql(std::string_view sql) { return buildTree(tokenize(sql)); }

bool isReserved(std::string_view word) {
  // Lookup ignores case: SELECT, Select and select are all reserved.
  const std::string lower = base::lowerAscii(word);
  return std::binary_search(std::begin(kReserved), std::end(kReserved), std::string_view(lower));
}

// Groups never match isPunct, so only top-level marks split the list. At least one part is always
// returned, and adjacent marks give empty parts: a,,b splits into three parts with an empty middle
// one.
std::vector<List> splitAt(const List& list, std::string_view punctText) {
  std::vector<List> parts(1);
  for (const Node& n : list) {
    if (n.isPunct(punctText)) {
      parts.emplace_back();
    } else {
      parts.back().push_back(n);
    }
  }
  return parts;
}

// This is the inverse of splitAt: joining its parts with the same mark rebuilds the original
// top-level list.
List joinWith(const std::vector<List>& parts, std::string_view punctText) {
  List out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(punct(std::string(punctText)));
    append(out, parts[i]);
  }
  return out;
}

void append(List& dst, const List& src) { dst.insert(dst.end(), src.begin(), src.end()); }

// Both bounds are clamped. A from past the end, or a to before from, gives an empty list instead
// of invalid iterators.
List slice(const List& list, std::size_t from, std::size_t to) {
  from = std::min(from, list.size());
  to = std::min(std::max(to, from), list.size());
  return List(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(to));
}

// Groups and non-Word tokens are skipped, so a word inside parentheses or a quoted identifier
// never matches.
std::size_t findWord(const List& list, std::size_t from, std::initializer_list<std::string_view> words) {
  for (std::size_t i = from; i < list.size(); ++i) {
    if (list[i].group || list[i].tok.kind != TokenKind::Word) continue;
    for (std::string_view w : words) {
      if (list[i].tok.isWord(w)) return i;
    }
  }
  return list.size();
}

std::string toSql(const List& list) {
  std::string out;
  emit(out, list);
  return out;
}

}  // namespace krx::db::tsql
