// T-SQL to SQLite translation. The text is tokenized, built into a tree of nesting levels and rewritten
// statement by statement; the result of a text is cached so that repeated statements cost one look-up.
//
// Rewrite rules (in the order they run on each statement):
//  - Statements: SET NOCOUNT/ANSI options dropped; DECLARE @v = x and SET @v = x remembered and @v
//    replaced by (x) in the later statements of the text; "IF OBJECT_ID('tempdb..##T') IS NOT NULL DROP
//    TABLE ##T" -> "drop table if exists temp.T"; "SELECT ... INTO T FROM ..." -> "create table T as select
//    ... from ..."; "UPDATE T SET c = @v, @v = @v + k" -> numbering by row_number() over the rowid order;
//    "UPDATE a SET ... FROM T a JOIN ..." -> "update T set c = krx_u.v from (select a.rowid, <values> from T a
//    JOIN ... where ...) krx_u where T.rowid = krx_u.krx_rid" (joins, left joins and aliases kept);
//    "DELETE a FROM T a JOIN ..." -> "delete from T where rowid in (select a.rowid from T a JOIN ...)";
//    qualified columns on the left of SET lose their qualifier; BEGIN TRAN/COMMIT TRAN/TRUNCATE TABLE.
//  - Result names: the outer select list gets "as NAME" for every unaliased column reference (NAME = the
//    column) and "as [expression text]" for every other unaliased expression; "NAME = expr" -> "expr as NAME".
//  - Tables: ##T and #T -> temp.T; dbo.T -> T; WITH (NOLOCK) and other table hints dropped;
//    INFORMATION_SCHEMA.TABLES/COLUMNS -> derived tables over sqlite_master and pragma_table_info with
//    TABLE_NAME, COLUMN_NAME, DATA_TYPE, ... (names compared without case).
//  - TOP n / TOP (n) in any select (also sub-selects and DISTINCT) -> LIMIT at the end of that select;
//    a TOP inside a UNION member wraps that member in "select * from (... limit n)".
//  - (SELECT x FROM ... FOR XML PATH(''), TYPE).value('.', 'VARCHAR(MAX)') -> (select group_concat(x, '')
//    from (select x from ...)); STUFF is a registered function.
//  - Functions (one table row per function: name, arity, rewrite): GETDATE()/CURRENT_TIMESTAMP -> getdate();
//    DATEADD/DATEDIFF/DATEPART with a bare date part -> dateadd('day', ...) etc. (registered, SQL Server
//    semantics); YEAR/MONTH/DAY registered; ISNULL -> ifnull, its second argument converted to the type of
//    the first where that type shows in the text (a literal, a CAST, a function of known type; a char
//    type's length cuts it); LEN(x) -> length(rtrim(x)); SUBSTRING -> krx_substring; LEFT -> substr; RIGHT
//    -> krx_right; CHARINDEX registered (case-insensitive); CONCAT -> || of ifnull(x, ''); STRING_AGG ->
//    group_concat; CEILING -> ceil; POWER -> pow; LOG -> ln / log(base, x); NEWID registered; DATALENGTH;
//    AVG -> krx_avg (the average of integers is an integer, truncated toward zero); ROUND with a negative
//    length -> krx_round (tens, hundreds, ...); UPPER/LOWER registered over SQLite's with the letters of
//    Windows-1252 (accented Latin-1 letters, Š, Œ, Ž, Ÿ).
//  - CAST/CONVERT: char types -> cast(x as text) (cut to the length; 30 when none is given); convert(varchar,
//    date, style) -> krx_format_date; integer types -> cast(x as integer); bit -> (x <> 0); float/real ->
//    cast(x as real); decimal/numeric(p,s) -> round(cast(x as real), s) (so count(*) divides as a fraction);
//    money -> 4 decimals; datetime -> krx_datetime(x); date -> krx_date(x); varbinary/binary/image -> x.
//    A datetime expression (GETDATE(), DATEADD, a CAST to datetime) cast to float counts its days from
//    1900-01-01 as SQL Server does: the TDateTime minus 2.
//  - The day of a column compared with a parameter, "dateadd(dd, datediff(dd, 0, col), 0) >= :P" (also >, <=,
//    <), -> "col >= ceil(:P)" (col >= floor(:P) + 1, col < floor(:P) + 1, col < ceil(:P)), which an index on
//    the column answers.
//  - Dates: the integer literal n where a date is expected (date arguments, CAST(n AS DATETIME)) means n days
//    after 1900-01-01, that is the TDateTime n + 2; the results of DATEDIFF/DATEPART/YEAR/MONTH/DAY used as a
//    date get the same + 2. Dates are TDateTime numbers, so GETDATE() - 1 and DATA + INICIO need no rewrite.
//  - '+' becomes '||' in a chain of '+' operands (at one nesting level, between commas, comparisons and
//    keywords) when one operand is text: a string literal, a cast to a char type, a text function (upper,
//    lower, ltrim, rtrim, replace, substring, left, right, stuff, ...), a CASE whose branches are string
//    literals, a coalesce/isnull with a text argument, or a parenthesised text chain. A string literal that
//    holds a number is text only next to other texts: next to numbers it becomes the number, and next to
//    an operand of unknown type (a column) the '+' becomes krx_add, which joins two texts and adds a text to
//    a number as SQL Server does (converting the text, an error when it holds no such number). '+' with a
//    NULL literal gives NULL either way. Two column operands alone (a + b) stay a numeric sum: their types
//    are not known here.
//  - A string literal holding a number compared with a number literal or coalesce(x, <number>) (or a
//    count/sum/datediff/...) becomes that number, as SQL Server converts it (SQLite would compare text with
//    a number).
//  - A date text 'yyyy-mm-dd[( |T)hh:mi[:ss[.fff]]]' compared (=, <>, <, <=, >, >=) with a column, parameter
//    or expression is compared as krx_datetime(text) when the value is a number (a TDateTime) and as text
//    when the value is a text: "(typeof(x) <> 'text' and x >= krx_datetime('...') or typeof(x) = 'text' and
//    x >= '...')", which an index on x still answers.
//  - Literals: N'..' -> '..'; [name] kept as [name]; 0x.. -> X'..'; !< and !> -> >= and <=.
//
// Known not to translate (DbError of kind Syntax naming the construct): TOP ... PERCENT / WITH TIES,
// EXEC, MERGE, WHILE, cursors, table variables, FOR XML other than PATH(''), DATENAME, FORMAT, TRY_CAST,
// CAST to other types, SET DATEFIRST/DATEFORMAT/LANGUAGE, variable assignments other than the numbering
// form.
//
// Differences that remain: '=' and '<' on text follow the column's collation (NOCASE in the embedded
// schema, which folds ASCII letters only), so accented capitals, comparisons of two expressions without a
// column (coalesce(col, '') = 'x', upper(a) = b) and REPLACE stay case-sensitive; trailing blanks count
// ('a' <> 'a '); LIKE and CHARINDEX are registered with SQL Server's rules (case-insensitive also for
// accented Latin-1 letters, [a-z] classes). Division by zero gives NULL instead of an error; a text
// converted to a number that does not hold one gives 0; CAST of a REAL to text keeps ".0"; GETDATE() is read
// per row, not once per statement. Integer literals compared with date columns keep their value (SQL
// Server would read them as days after 1900-01-01, two more than the TDateTime day number). The day
// comparisons above take the whole-day part of a date before 1899-12-30 as the next lower number.
// The translation reads no schema (the embedded one stores dates, floats and decimals alike as REAL and
// texts without a length), so what depends on a column's declared type stays as follows: ISNULL(column, y)
// gives y unconverted when the column is null (SQL Server converts y to the column's type: ISNULL(int_col,
// 1.5) is 1 there, 1.5 here); a date column cast to float gives its TDateTime number, 2 more than SQL
// Server's (write the difference of two dates, or DATEDIFF, instead). Date texts in other forms ('yyyymmdd',
// 'dd/mm/yyyy') and date texts in BETWEEN or IN lists are compared as texts, and 'yyyy-mm-dd' is read as
// year-month-day whatever SET DATEFORMAT or the login's language says. A decimal literal's precision is not
// kept: ROUND(748.58, -3) gives 1000 where SQL Server reports an arithmetic overflow. A number column plus
// a string literal that holds no number ('-', 'abc') is joined as text, where SQL Server fails converting
// the text.
#include "db/tsql_translate.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "db/error.h"
#include "db/tsql_tokenizer.h"
#include "db/tsql_tree.h"

namespace krx::db {
namespace {

using tsql::append;
using tsql::findWord;
using tsql::groupOf;
using tsql::isReserved;
using tsql::List;
using tsql::Node;
using tsql::number;
using tsql::punct;
using tsql::quotedId;
using tsql::slice;
using tsql::splitAt;
using tsql::stringLit;
using tsql::TokenKind;
using tsql::word;

[[noreturn]] void unsupported(const std::string& construct) {
  throw DbError(ErrorKind::Syntax, "Construção T-SQL não suportada na tradução para SQLite: " + construct);
}

std::string lower(std::string_view s) { return base::lowerAscii(s); }

bool isCall(const List& l, std::size_t i) {
  return i + 1 < l.size() && l[i].is(TokenKind::Word) && l[i + 1].group && (i == 0 || !l[i - 1].isPunct("."));
}

bool isNameNode(const Node& n) {
  return (n.is(TokenKind::Word) && !isReserved(n.tok.text)) || n.is(TokenKind::QuotedId) || n.is(TokenKind::TempName);
}

// Reads a possibly qualified name (a.b.c) at i; returns one past it (i when there is none).
std::size_t readName(const List& l, std::size_t i, List* out) {
  if (i >= l.size() || !isNameNode(l[i])) return i;
  std::size_t j = i + 1;
  while (j + 1 < l.size() && l[j].isPunct(".") && isNameNode(l[j + 1])) j += 2;
  if (out != nullptr) append(*out, slice(l, i, j));
  return j;
}

// The name of an identifier node without quotes or hashes.
std::string bareName(const Node& n) {
  if (n.is(TokenKind::TempName)) {
    std::string s = n.tok.text;
    while (!s.empty() && s.front() == '#') s.erase(s.begin());
    return s;
  }
  return n.tok.text;
}

bool isOperator(const Node& n) {
  static constexpr std::string_view kOps[] = {"+", "-", "*", "/", "%", "||", "&", "|", "^", "~",
                                              "=", "<", ">", "<=", ">=", "<>", "!=", "!<", "!>"};
  if (n.group || n.tok.kind != TokenKind::Punct) return false;
  for (std::string_view op : kOps) {
    if (n.tok.text == op) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// Select lists

struct SelectList {
  std::size_t topAt = 0;     // index of TOP, 0 when absent
  std::size_t topEnd = 0;    // one past the TOP clause
  std::size_t begin = 0;     // first node of the select list
  std::size_t end = 0;       // one past the select list
};

SelectList findSelectList(const List& l, std::size_t selectAt) {
  SelectList s;
  std::size_t j = selectAt + 1;
  if (j < l.size() && (l[j].isWord("distinct") || l[j].isWord("all"))) ++j;
  if (j < l.size() && l[j].isWord("top")) {
    s.topAt = j;
    ++j;
    if (j >= l.size()) unsupported("TOP sem quantidade");
    ++j;  // the count: a group, number, parameter or variable
    if (j < l.size() && l[j].isWord("percent")) unsupported("TOP ... PERCENT");
    if (j + 1 < l.size() && l[j].isWord("with") && l[j + 1].isWord("ties")) unsupported("TOP ... WITH TIES");
    s.topEnd = j;
  }
  s.begin = j;
  s.end = findWord(l, j, {"from", "into", "where", "group", "having", "order", "union", "except", "intersect",
                          "for", "option"});
  return s;
}

// An item ends with "as NAME" or an implicit alias "expr NAME".
bool hasAlias(const List& item) {
  if (item.size() < 2) return false;
  if (item[item.size() - 2].isWord("as")) return true;
  const Node& last = item.back();
  const Node& before = item[item.size() - 2];
  const bool lastIsName = (last.is(TokenKind::Word) && !isReserved(last.tok.text)) || last.is(TokenKind::QuotedId);
  return lastIsName && !before.isPunct(".") && !isOperator(before);
}

// The alias of an item, if any, and the item without it.
std::optional<std::string> splitAlias(List& item) {
  if (!hasAlias(item)) return std::nullopt;
  std::string name = item.back().tok.text;
  item.pop_back();
  if (!item.empty() && item.back().isWord("as")) item.pop_back();
  return name;
}

bool isColumnRef(const List& item) {
  if (item.empty() || item.size() % 2 == 0) return false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    if (i % 2 == 1) {
      if (!item[i].isPunct(".")) return false;
    } else if (!isNameNode(item[i])) {
      return false;
    }
  }
  return true;
}

bool isStar(const List& item) { return !item.empty() && item.back().isPunct("*") && (item.size() == 1 || item[item.size() - 2].isPunct(".")); }

// "NAME = expr" in a select list is SQL Server's form of "expr as NAME".
bool convertEqualsAlias(List& item) {
  if (item.size() < 3 || !item[1].isPunct("=")) return false;
  const Node& name = item[0];
  if (name.is(TokenKind::Variable)) unsupported("atribuição de variável em SELECT");
  if (!(isNameNode(name) && !name.is(TokenKind::TempName)) && !name.is(TokenKind::String)) return false;
  List out = slice(item, 2, item.size());
  out.push_back(word("as"));
  out.push_back(quotedId(name.tok.text));
  item = std::move(out);
  return true;
}

// Rewrites the select list of the select at `selectAt` item by item.
template <typename Fn>
void rewriteSelectItems(List& l, std::size_t selectAt, Fn&& fn) {
  const SelectList s = findSelectList(l, selectAt);
  if (s.begin >= s.end) return;
  std::vector<List> items = splitAt(slice(l, s.begin, s.end), ",");
  for (List& item : items) fn(item);
  List rebuilt = slice(l, 0, s.begin);
  append(rebuilt, tsql::joinWith(items, ","));
  append(rebuilt, slice(l, s.end, l.size()));
  l = std::move(rebuilt);
}

// ---------------------------------------------------------------------------------------------------------
// Date parts and date arguments

std::string canonicalDatePart(const List& arg) {
  if (arg.size() != 1 || !(arg[0].is(TokenKind::Word) || arg[0].is(TokenKind::String) || arg[0].is(TokenKind::QuotedId))) {
    unsupported("parte de data inválida: " + tsql::toSql(arg));
  }
  static const std::map<std::string, std::string, std::less<>> kParts = {
      {"yy", "year"},        {"yyyy", "year"},   {"year", "year"},         {"qq", "quarter"},
      {"q", "quarter"},      {"quarter", "quarter"}, {"mm", "month"},     {"m", "month"},
      {"month", "month"},    {"dy", "dayofyear"}, {"y", "dayofyear"},     {"dayofyear", "dayofyear"},
      {"dd", "day"},         {"d", "day"},       {"day", "day"},           {"wk", "week"},
      {"ww", "week"},        {"week", "week"},   {"dw", "weekday"},        {"w", "weekday"},
      {"weekday", "weekday"}, {"hh", "hour"},    {"hour", "hour"},         {"mi", "minute"},
      {"n", "minute"},       {"minute", "minute"}, {"ss", "second"},      {"s", "second"},
      {"second", "second"},  {"ms", "millisecond"}, {"millisecond", "millisecond"},
      {"isowk", "iso_week"}, {"isoww", "iso_week"}, {"iso_week", "iso_week"}};
  const auto it = kParts.find(lower(arg[0].tok.text));
  if (it == kParts.end()) unsupported("parte de data " + arg[0].tok.text);
  return it->second;
}

bool isHexNumber(const Node& n) { return n.tok.text.size() > 1 && (n.tok.text[1] == 'x' || n.tok.text[1] == 'X'); }

// The TDateTime literal of the T-SQL number `text` used as a date (days after 1900-01-01).
std::string shiftedDateLiteral(const std::string& text, bool negative) {
  const bool integral = text.find_first_of(".eE") == std::string::npos;
  if (integral) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (negative) v = -v;
    return std::to_string(v + 2);
  }
  double v = std::strtod(text.c_str(), nullptr);
  if (negative) v = -v;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v + 2.0);
  return std::string(buf, res.ptr);
}

// An argument where T-SQL expects a date: integers count days from 1900-01-01 there.
List dateArg(const List& a) {
  if (a.size() == 1 && a[0].is(TokenKind::Number) && !isHexNumber(a[0])) {
    return {number(shiftedDateLiteral(a[0].tok.text, false))};
  }
  if (a.size() == 2 && a[0].isPunct("-") && a[1].is(TokenKind::Number) && !isHexNumber(a[1])) {
    return {number(shiftedDateLiteral(a[1].tok.text, true))};
  }
  if (a.size() == 2 && isCall(a, 0)) {
    const std::string f = lower(a[0].tok.text);
    if (f == "datediff" || f == "datepart" || f == "year" || f == "month" || f == "day") {
      List shifted = a;
      shifted.push_back(punct("+"));
      shifted.push_back(number("2"));
      return {groupOf(std::move(shifted))};
    }
  }
  return a;
}

// ---------------------------------------------------------------------------------------------------------
// CAST and CONVERT

List call(std::string name, List args) { return {word(std::move(name)), groupOf(std::move(args))}; }

List castAs(const List& expr, const char* sqliteType) {
  List args = expr;
  args.push_back(word("as"));
  args.push_back(word(sqliteType));
  return call("cast", std::move(args));
}

// The optional "(n)" / "(p, s)" / "(max)" after a type name.
struct TypeSpec {
  std::string name;
  std::vector<List> params;
};

TypeSpec parseType(const List& nodes) {
  TypeSpec t;
  if (nodes.empty() || !nodes[0].is(TokenKind::Word)) unsupported("tipo de dado inválido: " + tsql::toSql(nodes));
  t.name = lower(nodes[0].tok.text);
  std::size_t i = 1;
  if (t.name == "double" && i < nodes.size() && nodes[i].isWord("precision")) ++i;
  if (i < nodes.size() && nodes[i].group) {
    t.params = splitAt(nodes[i].kids, ",");
    ++i;
  }
  if (i != nodes.size()) unsupported("tipo de dado " + tsql::toSql(nodes));
  return t;
}

std::optional<long long> intParam(const TypeSpec& t, std::size_t index) {
  if (index >= t.params.size()) return std::nullopt;
  const List& p = t.params[index];
  if (p.size() == 1 && p[0].is(TokenKind::Number)) return std::strtoll(p[0].tok.text.c_str(), nullptr, 10);
  if (p.size() == 1 && p[0].isWord("max")) return std::nullopt;
  unsupported("tamanho de tipo " + tsql::toSql(p));
}

List cutText(List textExpr, std::optional<long long> length) {
  if (!length) return textExpr;
  List args = std::move(textExpr);
  append(args, {punct(","), number("1"), punct(","), number(std::to_string(*length))});
  return call("substr", std::move(args));
}

// What the translation can tell about the SQL Server type of an already translated expression.
enum class Kind { Unknown, Integer, Real, Text, Date };

struct ExprType {
  Kind kind = Kind::Unknown;
  std::optional<long long> length;  // of a text cut to a char type's length
};

bool isNumberLiteral(const List& e) {
  const bool negative = e.size() == 2 && e[0].isPunct("-");
  const std::size_t at = negative ? 1 : 0;
  return e.size() == at + 1 && e[at].is(TokenKind::Number) && !isHexNumber(e[at]);
}

bool isIntegralLiteral(const List& e) {
  return isNumberLiteral(e) && e.back().tok.text.find_first_of(".eE") == std::string::npos;
}

ExprType typeOf(const List& e) {
  if (isNumberLiteral(e)) return {isIntegralLiteral(e) ? Kind::Integer : Kind::Real, std::nullopt};
  if (e.size() == 1 && e[0].is(TokenKind::String)) return {Kind::Text, std::nullopt};
  if (e.size() == 1 && e[0].group && e[0].kids.size() == 1) return typeOf(e[0].kids);
  if (!(e.size() == 2 && isCall(e, 0))) return {};
  const std::string f = lower(e[0].tok.text);
  const List& kids = e[1].kids;
  if (f == "cast" && kids.size() >= 2 && kids[kids.size() - 2].isWord("as")) {
    const Node& type = kids.back();
    if (type.isWord("integer")) return {Kind::Integer, std::nullopt};
    if (type.isWord("real")) return {Kind::Real, std::nullopt};
    if (type.isWord("text")) return {Kind::Text, std::nullopt};
    return {};
  }
  if (f == "substr") {
    // A char type with a length: substr(cast(x as text), 1, n).
    const std::vector<List> args = splitAt(kids, ",");
    if (args.size() == 3 && typeOf(args[0]).kind == Kind::Text && isIntegralLiteral(args[2]) && args[2].size() == 1) {
      return {Kind::Text, std::strtoll(args[2][0].tok.text.c_str(), nullptr, 10)};
    }
    return {Kind::Text, std::nullopt};
  }
  if (f == "round") {
    const std::vector<List> args = splitAt(kids, ",");
    return typeOf(args[0]).kind == Kind::Real ? ExprType{Kind::Real, std::nullopt} : ExprType{};
  }
  static constexpr std::string_view kIntegers[] = {"count", "length", "datediff", "datepart", "year", "month",
                                                   "day", "charindex", "unicode"};
  static constexpr std::string_view kTexts[] = {"upper", "lower", "ltrim", "rtrim", "trim", "replace",
                                                "krx_substring", "krx_right", "stuff", "krx_format_date",
                                                "group_concat"};
  static constexpr std::string_view kDates[] = {"getdate", "dateadd", "krx_datetime", "krx_date"};
  const auto in = [&f](const auto& names) {
    return std::find(std::begin(names), std::end(names), f) != std::end(names);
  };
  if (in(kIntegers)) return {Kind::Integer, std::nullopt};
  if (in(kTexts)) return {Kind::Text, std::nullopt};
  if (in(kDates)) return {Kind::Date, std::nullopt};
  return {};
}

List convertTo(const List& typeNodes, const List& expr, const List* style) {
  const TypeSpec t = parseType(typeNodes);
  const std::string& n = t.name;
  if (n == "varchar" || n == "nvarchar" || n == "char" || n == "nchar" || n == "text" || n == "ntext" ||
      n == "sysname") {
    std::optional<long long> length;
    if (!t.params.empty()) {
      length = intParam(t, 0);
    } else if (n != "text" && n != "ntext") {
      length = 30;  // CAST/CONVERT to a char type without length
    }
    if (n == "sysname" && t.params.empty()) length = 128;
    if (style != nullptr) {
      List args = call("krx_datetime", dateArg(expr));
      args.push_back(punct(","));
      append(args, *style);
      return cutText(call("krx_format_date", std::move(args)), length);
    }
    return cutText(castAs(expr, "text"), length);
  }
  if (style != nullptr && !(n == "datetime" || n == "datetime2" || n == "smalldatetime" || n == "date")) {
    unsupported("CONVERT com estilo para " + n);
  }
  if (n == "int" || n == "integer" || n == "bigint" || n == "smallint" || n == "tinyint") {
    return castAs(expr, "integer");
  }
  if (n == "bit") {
    List cmp = castAs(expr, "integer");
    append(cmp, {punct("<>"), number("0")});
    return {groupOf(std::move(cmp))};
  }
  if (n == "float" || n == "real" || n == "double") {
    // SQL Server counts a datetime's days from 1900-01-01, two days after the TDateTime origin.
    if (typeOf(expr).kind != Kind::Date) return castAs(expr, "real");
    List shifted = castAs(expr, "real");
    append(shifted, {punct("-"), number("2")});
    return {groupOf(std::move(shifted))};
  }
  if (n == "decimal" || n == "numeric" || n == "dec" || n == "money" || n == "smallmoney") {
    long long scale = (n == "money" || n == "smallmoney") ? 4 : 0;
    if (t.params.size() >= 2) scale = intParam(t, 1).value_or(0);
    List args = castAs(expr, "real");
    append(args, {punct(","), number(std::to_string(scale))});
    return call("round", std::move(args));
  }
  if (n == "datetime" || n == "datetime2" || n == "smalldatetime" || n == "datetimeoffset") {
    if (style != nullptr) {
      static constexpr std::string_view kIsoStyles[] = {"20", "21", "23", "120", "121", "126", "127", "112"};
      const bool iso = style->size() == 1 && style->front().is(TokenKind::Number) &&
                       std::find(std::begin(kIsoStyles), std::end(kIsoStyles), style->front().tok.text) !=
                           std::end(kIsoStyles);
      if (!iso) unsupported("CONVERT para datetime com estilo " + tsql::toSql(*style));
    }
    return call("krx_datetime", dateArg(expr));
  }
  if (n == "date") return call("krx_date", dateArg(expr));
  if (n == "varbinary" || n == "binary" || n == "image") return {groupOf(expr)};
  unsupported("CAST/CONVERT para " + n);
}

// ---------------------------------------------------------------------------------------------------------
// Generated parts

List informationSchemaTables() {
  return tsql::parseSql(
      "select 'main' as TABLE_CATALOG, 'dbo' as TABLE_SCHEMA, name collate nocase as TABLE_NAME, "
      "case type when 'view' then 'VIEW' else 'BASE TABLE' end as TABLE_TYPE "
      "from sqlite_master where type in ('table', 'view') and name not like 'sqlite!_%' escape '!'");
}

List informationSchemaColumns() {
  return tsql::parseSql(
      "select 'main' as TABLE_CATALOG, 'dbo' as TABLE_SCHEMA, m.name collate nocase as TABLE_NAME, "
      "p.name collate nocase as COLUMN_NAME, p.cid + 1 as ORDINAL_POSITION, p.dflt_value as COLUMN_DEFAULT, "
      "case when p.\"notnull\" then 'NO' else 'YES' end as IS_NULLABLE, "
      "lower(trim(case when instr(p.type, '(') > 0 then substr(p.type, 1, instr(p.type, '(') - 1) "
      "else p.type end)) collate nocase as DATA_TYPE "
      "from sqlite_master m join pragma_table_info(m.name) p "
      "where m.type = 'table' and m.name not like 'sqlite!_%' escape '!'");
}

// ---------------------------------------------------------------------------------------------------------
// Function calls: one row per T-SQL function with its arity and its SQLite form

// One call being rewritten: the name as written, its argument nodes and where it stands.
struct CallSite {
  const std::string& name;
  const List& kids;                // the argument list as written, commas included
  const std::vector<List>& args;   // split at the top-level commas
  const List& level;               // the nesting level of the call
  std::size_t at;                  // index of the name in `level`
};

// The SQLite form of a call, or nothing to keep it as it is. Throws DbError for what has no SQLite form.
using CallRewrite = std::optional<List> (*)(const CallSite&);

struct FunctionRow {
  std::string_view name;  // lower case
  std::size_t minArgs;
  std::size_t maxArgs;
  CallRewrite rewrite;
};

constexpr std::size_t kAnyArgs = static_cast<std::size_t>(-1);

std::optional<List> renamed(const CallSite& c, std::string name) { return call(std::move(name), c.kids); }

std::optional<List> rejected(const CallSite& c) { unsupported(c.name); }

std::optional<List> getdateCall(const CallSite&) { return call("getdate", {}); }

std::optional<List> dateaddCall(const CallSite& c) {
  return call("dateadd",
              tsql::joinWith({{stringLit(canonicalDatePart(c.args[0]))}, c.args[1], dateArg(c.args[2])}, ","));
}

std::optional<List> datediffCall(const CallSite& c) {
  return call("datediff",
              tsql::joinWith({{stringLit(canonicalDatePart(c.args[0]))}, dateArg(c.args[1]), dateArg(c.args[2])}, ","));
}

std::optional<List> datepartCall(const CallSite& c) {
  return call("datepart", tsql::joinWith({{stringLit(canonicalDatePart(c.args[0]))}, dateArg(c.args[1])}, ","));
}

std::optional<List> datePartFunction(const CallSite& c) { return call(lower(c.name), dateArg(c.args[0])); }

std::optional<List> lenCall(const CallSite& c) { return call("length", call("rtrim", c.args[0])); }

std::optional<List> datalengthCall(const CallSite& c) { return call("length", castAs(c.args[0], "blob")); }

std::optional<List> leftCall(const CallSite& c) {
  return call("substr", tsql::joinWith({c.args[0], {number("1")}, c.args[1]}, ","));
}

std::optional<List> concatCall(const CallSite& c) {
  List chain;
  for (const List& a : c.args) {
    if (!chain.empty()) chain.push_back(punct("||"));
    append(chain, call("ifnull", tsql::joinWith({a, {stringLit("")}}, ",")));
  }
  return List{groupOf(std::move(chain))};
}

std::optional<List> stringAggCall(const CallSite& c) {
  if (c.at + 2 < c.level.size() && c.level[c.at + 2].isWord("within")) unsupported("STRING_AGG ... WITHIN GROUP");
  return call("group_concat", c.kids);
}

std::optional<List> logCall(const CallSite& c) {
  return c.args.size() == 1 ? call("ln", c.kids) : call("log", tsql::joinWith({c.args[1], c.args[0]}, ","));
}

std::optional<List> roundCall(const CallSite& c) {
  if (c.args.size() == 3 &&
      !(c.args[2].size() == 1 && c.args[2][0].is(TokenKind::Number) && c.args[2][0].tok.text == "0")) {
    unsupported("ROUND com truncamento");
  }
  // SQLite's round takes a negative length as 0; SQL Server rounds to tens, hundreds, ...
  if (c.args.size() >= 2 && isNumberLiteral(c.args[1]) && c.args[1][0].isPunct("-")) {
    return call("krx_round", tsql::joinWith({c.args[0], c.args[1]}, ","));
  }
  if (c.args.size() != 3) return std::nullopt;
  return call("round", tsql::joinWith({c.args[0], c.args[1]}, ","));
}

// ISNULL's result has the type of its first argument: the second is converted to it where that type is
// known here (a literal, a CAST, a function of a known type).
std::optional<List> isnullCall(const CallSite& c) {
  const ExprType type = typeOf(c.args[0]);
  const List& value = c.args[1];
  List converted = value;
  const bool stringLiteral = value.size() == 1 && value[0].is(TokenKind::String);
  switch (type.kind) {
    case Kind::Integer:
      if (!isIntegralLiteral(value)) converted = castAs(value, "integer");
      break;
    case Kind::Real:
      if (!isNumberLiteral(value)) converted = castAs(value, "real");
      break;
    case Kind::Text:
      if (!stringLiteral || (type.length && static_cast<long long>(value[0].tok.text.size()) > *type.length)) {
        converted = cutText(castAs(value, "text"), type.length);
      }
      break;
    case Kind::Date:
      converted = call("krx_datetime", dateArg(value));
      break;
    case Kind::Unknown:
      break;
  }
  return call("ifnull", tsql::joinWith({c.args[0], converted}, ","));
}

std::optional<List> castCall(const CallSite& c) {
  std::size_t as = c.kids.size();
  for (std::size_t k = c.kids.size(); k-- > 0;) {
    if (c.kids[k].isWord("as")) {
      as = k;
      break;
    }
  }
  if (as == 0 || as >= c.kids.size()) unsupported("CAST sem AS");
  return convertTo(slice(c.kids, as + 1, c.kids.size()), slice(c.kids, 0, as), nullptr);
}

std::optional<List> convertCall(const CallSite& c) {
  return convertTo(c.args[0], c.args[1], c.args.size() == 3 ? &c.args[2] : nullptr);
}

// Sorted by name.
constexpr FunctionRow kFunctions[] = {
    {"ascii", 0, kAnyArgs, [](const CallSite& c) { return renamed(c, "unicode"); }},
    {"atn2", 0, kAnyArgs, [](const CallSite& c) { return renamed(c, "atan2"); }},
    {"avg", 1, 1, [](const CallSite& c) { return renamed(c, "krx_avg"); }},
    {"cast", 0, kAnyArgs, castCall},
    {"ceiling", 0, kAnyArgs, [](const CallSite& c) { return renamed(c, "ceil"); }},
    {"charindex", 2, 3, [](const CallSite& c) { return renamed(c, "charindex"); }},
    {"concat", 2, 254, concatCall},
    {"convert", 2, 3, convertCall},
    {"count_big", 0, kAnyArgs, [](const CallSite& c) { return renamed(c, "count"); }},
    {"datalength", 1, 1, datalengthCall},
    {"dateadd", 3, 3, dateaddCall},
    {"datediff", 3, 3, datediffCall},
    {"datediff_big", 3, 3, datediffCall},
    {"datename", 0, kAnyArgs, rejected},
    {"datepart", 2, 2, datepartCall},
    {"day", 1, 1, datePartFunction},
    {"format", 0, kAnyArgs, rejected},
    {"getdate", 0, 0, getdateCall},
    {"getdatetime", 0, 0, getdateCall},
    {"ident_current", 0, kAnyArgs, rejected},
    {"isnull", 2, 2, isnullCall},
    {"left", 2, 2, leftCall},
    {"len", 1, 1, lenCall},
    {"log", 1, 2, logCall},
    {"month", 1, 1, datePartFunction},
    {"object_id", 0, kAnyArgs, rejected},
    {"openquery", 0, kAnyArgs, rejected},
    {"openrowset", 0, kAnyArgs, rejected},
    {"parsename", 0, kAnyArgs, rejected},
    {"patindex", 0, kAnyArgs, rejected},
    {"power", 0, kAnyArgs, [](const CallSite& c) { return renamed(c, "pow"); }},
    {"right", 2, 2, [](const CallSite& c) { return renamed(c, "krx_right"); }},
    {"round", 1, 3, roundCall},
    {"scope_identity", 0, kAnyArgs,
     [](const CallSite&) -> std::optional<List> { return call("last_insert_rowid", {}); }},
    {"string_agg", 2, 2, stringAggCall},
    {"substring", 3, 3, [](const CallSite& c) { return renamed(c, "krx_substring"); }},
    {"sysdatetime", 0, 0, getdateCall},
    {"try_cast", 0, kAnyArgs, [](const CallSite&) -> std::optional<List> { unsupported("TRY_CAST"); }},
    {"try_convert", 0, kAnyArgs, [](const CallSite&) -> std::optional<List> { unsupported("TRY_CONVERT"); }},
    {"year", 1, 1, datePartFunction},
};

const FunctionRow* findFunction(std::string_view name) {
  static_assert(std::is_sorted(std::begin(kFunctions), std::end(kFunctions),
                               [](const FunctionRow& a, const FunctionRow& b) { return a.name < b.name; }));
  const auto it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), name,
                                   [](const FunctionRow& r, std::string_view n) { return r.name < n; });
  return it != std::end(kFunctions) && it->name == name ? it : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// The translator of one text

class Translator {
 public:
  std::vector<std::string> run(std::string_view text);

 private:
  void statement(List s);

  void declare(const List& s);
  void setStatement(const List& s);
  List ifStatement(const List& s);
  List selectInto(List s);
  List update(List s);
  List sequentialUpdate(const List& target, const std::vector<std::pair<List, List>>& assignments,
                        const List& where);
  List deleteJoin(List s);
  void substituteVariables(List& l);
  void outerAliases(List& s);

  void process(List& l);
  void rewriteDayComparisons(List& l);
  void rewriteCalls(List& l);
  void rewriteForXml(List& l);
  void rewriteSelects(List& l);
  void rewriteTablesAndLiterals(List& l);
  void rewriteOperators(List& l);

  std::map<std::string, List, std::less<>> variables_;  // lower-case name -> value
  std::vector<std::string> out_;
};

std::vector<std::string> Translator::run(std::string_view text) {
  List all = tsql::buildTree(tsql::tokenize(text));
  for (List& s : splitAt(all, ";")) {
    if (!s.empty()) statement(std::move(s));
  }
  return std::move(out_);
}

void Translator::statement(List s) {
  if (s.front().isWord("declare")) return declare(s);
  if (s.front().isWord("set")) return setStatement(s);
  static constexpr std::string_view kRejected[] = {"exec", "execute", "merge", "while", "print", "raiserror",
                                                   "goto", "return", "use", "go", "open", "fetch", "close",
                                                   "deallocate", "waitfor", "throw", "break", "continue"};
  for (std::string_view w : kRejected) {
    if (s.front().isWord(w)) unsupported(s.front().tok.text);
  }
  if (s.front().isWord("if")) s = ifStatement(s);
  if (s.front().isWord("update")) {
    s = update(std::move(s));
  } else {
    substituteVariables(s);
    if (s.front().isWord("select")) {
      outerAliases(s);
      s = selectInto(std::move(s));
    } else if (s.front().isWord("delete")) {
      s = deleteJoin(std::move(s));
    } else if (s.front().isWord("insert") && s.size() > 1 && !s[1].isWord("into")) {
      s.insert(s.begin() + 1, word("into"));
    } else if (s.front().isWord("truncate") && s.size() > 1 && s[1].isWord("table")) {
      List d = {word("delete"), word("from")};
      append(d, slice(s, 2, s.size()));
      s = std::move(d);
    } else if (s.front().isWord("begin") || s.front().isWord("commit") || s.front().isWord("rollback")) {
      const bool tran = s.size() == 1 || s[1].isWord("tran") || s[1].isWord("transaction");
      if (!tran || s.size() > 3) unsupported("bloco " + tsql::toSql(s));
      s = {word(lower(s.front().tok.text))};
    }
  }
  process(s);
  out_.push_back(tsql::toSql(s));
}

void Translator::declare(const List& s) {
  for (const List& part : splitAt(slice(s, 1, s.size()), ",")) {
    if (part.empty() || !part[0].is(TokenKind::Variable)) unsupported("DECLARE " + tsql::toSql(part));
    if (part.size() > 1 && part[1].isWord("table")) unsupported("variável de tabela");
    if (part.size() > 1 && part[1].isWord("cursor")) unsupported("cursor");
    List value = {word("null")};
    for (std::size_t i = 1; i < part.size(); ++i) {
      if (part[i].isPunct("=")) {
        value = slice(part, i + 1, part.size());
        break;
      }
    }
    substituteVariables(value);
    variables_[lower(part[0].tok.text)] = {groupOf(std::move(value))};
  }
}

void Translator::setStatement(const List& s) {
  if (s.size() >= 3 && s[1].is(TokenKind::Variable) && s[2].isPunct("=")) {
    List value = slice(s, 3, s.size());
    substituteVariables(value);
    variables_[lower(s[1].tok.text)] = {groupOf(std::move(value))};
    return;
  }
  // Session options without meaning on SQLite.
  static constexpr std::string_view kIgnored[] = {"nocount", "ansi_nulls", "quoted_identifier", "ansi_warnings",
                                                  "ansi_padding", "arithabort", "xact_abort", "concat_null_yields_null",
                                                  "numeric_roundabort", "lock_timeout", "deadlock_priority",
                                                  "transaction", "rowcount"};
  if (s.size() >= 2) {
    for (std::string_view w : kIgnored) {
      if (s[1].isWord(w)) {
        if (w == "rowcount" && !(s.size() == 3 && s[2].is(TokenKind::Number) && s[2].tok.text == "0")) break;
        return;
      }
    }
  }
  unsupported("SET " + (s.size() >= 2 ? tsql::toSql(slice(s, 1, s.size())) : std::string()));
}

List Translator::ifStatement(const List& s) {
  // IF OBJECT_ID('name') IS NOT NULL DROP TABLE name
  if (s.size() >= 8 && s[1].isWord("object_id") && s[2].group && s[3].isWord("is") && s[4].isWord("not") &&
      s[5].isWord("null") && s[6].isWord("drop") && s[7].isWord("table")) {
    List d = {word("drop"), word("table"), word("if"), word("exists")};
    append(d, slice(s, 8, s.size()));
    return d;
  }
  unsupported("IF " + tsql::toSql(slice(s, 1, std::min<std::size_t>(s.size(), 4))) + " ...");
}

List Translator::selectInto(List s) {
  const SelectList sl = findSelectList(s, 0);
  if (sl.end >= s.size() || !s[sl.end].isWord("into")) return s;
  const std::size_t nameEnd = readName(s, sl.end + 1, nullptr);
  if (nameEnd == sl.end + 1) unsupported("SELECT INTO sem tabela");
  List out = {word("create"), word("table")};
  append(out, slice(s, sl.end + 1, nameEnd));
  out.push_back(word("as"));
  append(out, slice(s, 0, sl.end));
  append(out, slice(s, nameEnd, s.size()));
  return out;
}

// A table reference inside a FROM clause: its name nodes and alias.
struct TableFactor {
  List name;          // name parts with dots
  std::string alias;  // empty when none
};

std::vector<TableFactor> tableFactors(const List& from) {
  std::vector<TableFactor> out;
  bool expectTable = true;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const Node& n = from[i];
    if (n.isPunct(",") || n.isWord("join")) {
      expectTable = true;
      continue;
    }
    if (n.isWord("apply")) unsupported("APPLY");
    if (!expectTable) continue;
    expectTable = false;
    TableFactor f;
    std::size_t j = i;
    if (n.group) {
      ++j;
    } else {
      j = readName(from, j, &f.name);
    }
    if (j < from.size() && from[j].isWord("as")) ++j;
    if (j < from.size() && ((from[j].is(TokenKind::Word) && !isReserved(from[j].tok.text)) ||
                            from[j].is(TokenKind::QuotedId))) {
      f.alias = from[j].tok.text;
      ++j;
    }
    out.push_back(std::move(f));
    i = j - 1;
  }
  return out;
}

// Finds the table that an UPDATE/DELETE target names inside its FROM clause.
std::optional<TableFactor> findTarget(const List& target, const List& from) {
  const std::string name = lower(bareName(target.back()));
  for (const TableFactor& f : tableFactors(from)) {
    if (!f.alias.empty() && lower(f.alias) == name) return f;
  }
  for (const TableFactor& f : tableFactors(from)) {
    if (f.alias.empty() && !f.name.empty() && lower(bareName(f.name.back())) == name) return f;
  }
  return std::nullopt;
}

// The name by which a factor's rows are referred to (alias or table name).
Node factorRef(const TableFactor& f) { return f.alias.empty() ? quotedId(bareName(f.name.back())) : quotedId(f.alias); }

List rowidOf(Node ref) { return {std::move(ref), punct("."), word("rowid")}; }

List Translator::update(List s) {
  if (s.size() > 1 && s[1].isWord("top")) unsupported("UPDATE TOP");
  const std::size_t setAt = findWord(s, 1, {"set"});
  if (setAt >= s.size()) unsupported("UPDATE sem SET");
  List target;
  for (std::size_t i = 1; i < setAt; ++i) {
    if (s[i].isWord("with")) break;  // table hints
    target.push_back(s[i]);
  }
  if (target.empty()) unsupported("UPDATE sem tabela");
  const std::size_t fromAt = findWord(s, setAt + 1, {"from"});
  const std::size_t whereAt = findWord(s, setAt + 1, {"where"});
  const std::size_t optionAt = findWord(s, setAt + 1, {"option"});
  const std::size_t setEnd = std::min({fromAt, whereAt, optionAt});
  const List from = fromAt < s.size() ? slice(s, fromAt + 1, std::min(whereAt, optionAt)) : List{};
  const List where = whereAt < s.size() ? slice(s, whereAt + 1, optionAt) : List{};
  if (whereAt < fromAt && fromAt < s.size()) unsupported("UPDATE com FROM após WHERE");

  std::vector<std::pair<List, List>> assignments;
  bool assignsVariable = false;
  for (List& a : splitAt(slice(s, setAt + 1, setEnd), ",")) {
    std::size_t eq = 0;
    while (eq < a.size() && !a[eq].isPunct("=")) {
      if (a[eq].isPunct("+=") || a[eq].isPunct("-=")) unsupported("atribuição composta " + a[eq].tok.text);
      ++eq;
    }
    if (eq == 0 || eq >= a.size()) unsupported("SET " + tsql::toSql(a));
    if (a[0].is(TokenKind::Variable)) assignsVariable = true;
    assignments.emplace_back(slice(a, 0, eq), slice(a, eq + 1, a.size()));
  }
  if (assignsVariable) {
    if (!from.empty()) unsupported("atribuição de variável em UPDATE com FROM");
    return sequentialUpdate(target, assignments, where);
  }
  for (auto& [lhs, rhs] : assignments) {
    if (!isColumnRef(lhs)) unsupported("SET " + tsql::toSql(lhs));
    lhs = {lhs.back()};  // SQLite takes no qualifier on the assigned column
  }
  List whereVars = where;
  List fromVars = from;
  substituteVariables(whereVars);
  substituteVariables(fromVars);
  for (auto& a : assignments) substituteVariables(a.second);

  std::optional<TableFactor> factor;
  if (!fromVars.empty()) factor = findTarget(target, fromVars);
  List out = {word("update")};
  if (!factor) {
    append(out, target);
    out.push_back(word("set"));
    std::vector<List> sets;
    for (const auto& [lhs, rhs] : assignments) {
      List a = lhs;
      a.push_back(punct("="));
      append(a, rhs);
      sets.push_back(std::move(a));
    }
    append(out, tsql::joinWith(sets, ","));
    if (!fromVars.empty()) {
      out.push_back(word("from"));
      append(out, fromVars);
    }
    if (!whereVars.empty()) {
      out.push_back(word("where"));
      append(out, whereVars);
    }
    return out;
  }
  // The target is one of the joined tables: collect the new values by rowid in a derived table.
  const List& table = factor->name.empty() ? target : factor->name;
  List derived = {word("select")};
  append(derived, rowidOf(factorRef(*factor)));
  append(derived, {word("as"), word("krx_rid")});
  std::vector<List> sets;
  for (std::size_t k = 0; k < assignments.size(); ++k) {
    const std::string v = "krx_v" + std::to_string(k + 1);
    derived.push_back(punct(","));
    append(derived, assignments[k].second);
    append(derived, {word("as"), word(v)});
    List a = assignments[k].first;
    append(a, {punct("="), word("krx_u"), punct("."), word(v)});
    sets.push_back(std::move(a));
  }
  derived.push_back(word("from"));
  append(derived, fromVars);
  if (!whereVars.empty()) {
    derived.push_back(word("where"));
    append(derived, whereVars);
  }
  append(out, table);
  out.push_back(word("set"));
  append(out, tsql::joinWith(sets, ","));
  append(out, {word("from"), groupOf(std::move(derived)), word("as"), word("krx_u"), word("where")});
  append(out, rowidOf(quotedId(bareName(table.back()))));
  append(out, {punct("="), word("krx_u"), punct("."), word("krx_rid")});
  return out;
}

List Translator::sequentialUpdate(const List& target, const std::vector<std::pair<List, List>>& assignments,
                                  const List& where) {
  // UPDATE T SET col = @v, @v = @v + k: col takes init, init + k, ... in the order of the rows.
  std::string var;
  long long step = 0;
  std::size_t varAssignAt = assignments.size();
  for (std::size_t k = 0; k < assignments.size(); ++k) {
    const auto& [lhs, rhs] = assignments[k];
    if (!lhs[0].is(TokenKind::Variable)) continue;
    const bool form = lhs.size() == 1 && rhs.size() == 3 && rhs[0].is(TokenKind::Variable) &&
                      lower(rhs[0].tok.text) == lower(lhs[0].tok.text) && (rhs[1].isPunct("+") || rhs[1].isPunct("-")) &&
                      rhs[2].is(TokenKind::Number) && !isHexNumber(rhs[2]);
    if (!form || varAssignAt != assignments.size()) {
      unsupported("atribuição de variável em UPDATE: " + tsql::toSql(lhs) + " = " + tsql::toSql(rhs));
    }
    var = lower(lhs[0].tok.text);
    step = std::strtoll(rhs[2].tok.text.c_str(), nullptr, 10) * (rhs[1].isPunct("-") ? -1 : 1);
    varAssignAt = k;
  }
  const auto it = variables_.find(var);
  if (it == variables_.end()) unsupported("variável " + var + " não declarada");
  const List init = it->second;
  List whereVars = where;
  substituteVariables(whereVars);

  std::vector<List> sets;
  for (std::size_t k = 0; k < assignments.size(); ++k) {
    if (k == varAssignAt) continue;
    const auto& [lhs, rhs] = assignments[k];
    if (!isColumnRef(lhs)) unsupported("SET " + tsql::toSql(lhs));
    List a = {lhs.back(), punct("=")};
    if (rhs.size() == 1 && rhs[0].is(TokenKind::Variable) && lower(rhs[0].tok.text) == var) {
      append(a, init);
      const std::string offset = k < varAssignAt ? "1" : "0";
      append(a, {punct("+"), groupOf({word("krx_seq"), punct("."), word("krx_rn"), punct("-"), number(offset)}),
                 punct("*"), groupOf({number(std::to_string(step))})});
    } else {
      List value = rhs;
      substituteVariables(value);
      append(a, value);
    }
    sets.push_back(std::move(a));
  }
  List derived = tsql::parseSql("select rowid as krx_rid, row_number() over (order by rowid) as krx_rn from");
  append(derived, target);
  if (!whereVars.empty()) {
    derived.push_back(word("where"));
    append(derived, whereVars);
  }
  List out = {word("update")};
  append(out, target);
  out.push_back(word("set"));
  append(out, tsql::joinWith(sets, ","));
  append(out, {word("from"), groupOf(std::move(derived)), word("as"), word("krx_seq"), word("where")});
  append(out, rowidOf(quotedId(bareName(target.back()))));
  append(out, {punct("="), word("krx_seq"), punct("."), word("krx_rid")});
  variables_.erase(var);  // its value after the numbering is not tracked
  return out;
}

List Translator::deleteJoin(List s) {
  if (s.size() > 1 && s[1].isWord("top")) unsupported("DELETE TOP");
  std::size_t i = 1;
  if (i < s.size() && s[i].isWord("from")) ++i;
  List target;
  i = readName(s, i, &target);
  if (target.empty()) return s;
  if (i >= s.size() || !s[i].isWord("from")) {
    if (!s[1].isWord("from")) s.insert(s.begin() + 1, word("from"));  // DELETE T WHERE ...
    return s;
  }
  const std::size_t whereAt = findWord(s, i + 1, {"where"});
  const std::size_t optionAt = findWord(s, i + 1, {"option"});
  const List from = slice(s, i + 1, std::min(whereAt, optionAt));
  const std::optional<TableFactor> factor = findTarget(target, from);
  if (!factor || factor->name.empty()) unsupported("DELETE de tabela ausente do FROM: " + tsql::toSql(target));
  List inner = {word("select")};
  append(inner, rowidOf(factorRef(*factor)));
  inner.push_back(word("from"));
  append(inner, from);
  if (whereAt < s.size()) {
    inner.push_back(word("where"));
    append(inner, slice(s, whereAt + 1, optionAt));
  }
  List out = {word("delete"), word("from")};
  append(out, factor->name);
  append(out, {word("where"), word("rowid"), word("in"), groupOf(std::move(inner))});
  return out;
}

void Translator::substituteVariables(List& l) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    Node& n = l[i];
    if (n.group) {
      substituteVariables(n.kids);
      continue;
    }
    if (n.tok.kind != TokenKind::Variable) continue;
    const std::string name = lower(n.tok.text);
    if (name == "@@rowcount") {
      l[i] = word("changes");
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, groupOf({}));
      continue;
    }
    if (name == "@@identity") {
      l[i] = word("last_insert_rowid");
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, groupOf({}));
      continue;
    }
    const auto it = variables_.find(name);
    if (it == variables_.end()) unsupported("variável " + n.tok.text + " não declarada");
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), it->second.begin(), it->second.end());
    i += it->second.size() - 1;
  }
}

void Translator::outerAliases(List& s) {
  rewriteSelectItems(s, 0, [](List& item) {
    if (item.empty() || isStar(item) || convertEqualsAlias(item) || hasAlias(item)) return;
    const std::string name = isColumnRef(item) ? bareName(item.back()) : tsql::toSql(item);
    item.push_back(word("as"));
    item.push_back(quotedId(name));
  });
}

// ---------------------------------------------------------------------------------------------------------
// Rewrites inside a statement, level by level (innermost first)

void Translator::process(List& l) {
  rewriteDayComparisons(l);
  for (Node& n : l) {
    if (n.group) process(n.kids);
  }
  rewriteTablesAndLiterals(l);
  rewriteCalls(l);
  rewriteForXml(l);
  rewriteSelects(l);
  rewriteOperators(l);
}

// "dateadd(dd, datediff(dd, 0, col), 0) OP :P" (the day of a column compared with a parameter) becomes a
// comparison of the column itself with a bound of the parameter's day, which SQLite can answer from an index
// on the column: day(col) >= P <=> col >= ceil(P); day(col) > P <=> col >= floor(P) + 1; day(col) <= P <=>
// col < floor(P) + 1; day(col) < P <=> col < ceil(P).
void Translator::rewriteDayComparisons(List& l) {
  const auto dia = [](const List& arg) { return arg.size() == 1 && canonicalDatePart(arg) == "day"; };
  const auto zero = [](const List& arg) { return arg.size() == 1 && arg[0].is(TokenKind::Number) && arg[0].tok.text == "0"; };
  for (std::size_t i = 0; i + 3 < l.size(); ++i) {
    if (!l[i].isWord("dateadd") || !isCall(l, i)) continue;
    if (i > 0 && !(l[i - 1].isPunct(",") || (l[i - 1].is(TokenKind::Word) && isReserved(l[i - 1].tok.text)))) continue;
    const Node& op = l[i + 2];
    const bool ge = op.isPunct(">="), gt = op.isPunct(">"), le = op.isPunct("<="), lt = op.isPunct("<");
    if (!(ge || gt || le || lt) || !l[i + 3].is(TokenKind::Param)) continue;
    if (i + 4 < l.size() && !l[i + 4].isPunct(",") && !(l[i + 4].is(TokenKind::Word) && isReserved(l[i + 4].tok.text))) {
      continue;
    }
    const std::vector<List> args = splitAt(l[i + 1].kids, ",");
    if (args.size() != 3 || !dia(args[0]) || !zero(args[2]) || args[1].size() != 2 || !isCall(args[1], 0) ||
        !args[1][0].isWord("datediff")) {
      continue;
    }
    const std::vector<List> inner = splitAt(args[1][1].kids, ",");
    List coluna;
    if (inner.size() != 3 || !dia(inner[0]) || !zero(inner[1]) || readName(inner[2], 0, &coluna) != inner[2].size()) {
      continue;
    }
    const Node param = l[i + 3];
    List limite = (ge || lt) ? call("ceil", {param})
                             : List{groupOf([&] {
                                 List soma = call("floor", {param});
                                 soma.push_back(punct("+"));
                                 soma.push_back(number("1"));
                                 return soma;
                               }())};
    List novo = coluna;
    novo.push_back(punct((ge || gt) ? ">=" : "<"));
    append(novo, limite);
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), novo.begin(), novo.end());
    i += novo.size() - 1;
  }
}

void Translator::rewriteTablesAndLiterals(List& l) {
  static constexpr std::string_view kHints[] = {"nolock", "readuncommitted", "readcommitted", "rowlock",
                                                "updlock", "holdlock", "readpast", "tablock", "tablockx",
                                                "xlock", "nowait", "paglock", "serializable", "repeatableread",
                                                "noexpand", "forceseek"};
  auto isHintGroup = [](const Node& g) {
    if (!g.group || g.kids.empty()) return false;
    for (const Node& k : g.kids) {
      if (k.isPunct(",")) continue;
      bool hint = false;
      for (std::string_view h : kHints) hint = hint || k.isWord(h);
      if (!hint) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < l.size(); ++i) {
    Node& n = l[i];
    if (n.isWord("with") && i + 1 < l.size() && isHintGroup(l[i + 1])) {
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      --i;
      continue;
    }
    if (n.group && i > 0 && isHintGroup(n) && isNameNode(l[i - 1])) {
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      continue;
    }
    if (n.isWord("option") && i + 1 < l.size() && l[i + 1].group) {
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      --i;
      continue;
    }
    if (n.is(TokenKind::TempName)) {
      const std::string name = bareName(n);
      l[i] = word("temp");
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, {punct("."), quotedId(name)});
      i += 2;
      continue;
    }
    if (n.isWord("dbo") && i + 2 < l.size() && l[i + 1].isPunct(".") && isNameNode(l[i + 2]) &&
        (i == 0 || !l[i - 1].isPunct("."))) {
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      --i;
      continue;
    }
    if (n.isWord("information_schema") && i + 2 < l.size() && l[i + 1].isPunct(".") &&
        (l[i + 2].isWord("tables") || l[i + 2].isWord("columns"))) {
      const bool tables = l[i + 2].isWord("tables");
      Node derived = groupOf(tables ? informationSchemaTables() : informationSchemaColumns());
      const std::string name = tables ? "TABLES" : "COLUMNS";
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, l.begin() + static_cast<std::ptrdiff_t>(i) + 3);
      l[i] = std::move(derived);
      const bool aliased = i + 1 < l.size() && (l[i + 1].isWord("as") || l[i + 1].is(TokenKind::QuotedId) ||
                                                (l[i + 1].is(TokenKind::Word) && !isReserved(l[i + 1].tok.text)));
      if (!aliased) l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, quotedId(name));
      continue;
    }
    if (n.isWord("current_timestamp") && !(i + 1 < l.size() && l[i + 1].group)) {
      l[i] = word("getdate");
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, groupOf({}));
      ++i;
      continue;
    }
    if (n.isPunct("!<")) n = punct(">=");
    if (n.isPunct("!>")) n = punct("<=");
  }
}

void Translator::rewriteCalls(List& l) {
  for (std::size_t i = 0; i + 1 < l.size(); ++i) {
    if (!isCall(l, i)) continue;
    const FunctionRow* row = findFunction(lower(l[i].tok.text));
    if (row == nullptr) continue;
    const List& kids = l[i + 1].kids;
    const std::vector<List> args = kids.empty() ? std::vector<List>{} : splitAt(kids, ",");
    if (args.size() < row->minArgs || args.size() > row->maxArgs) {
      unsupported("número de argumentos de " + l[i].tok.text);
    }
    const std::optional<List> repl = row->rewrite(CallSite{l[i].tok.text, kids, args, l, i});
    if (!repl) continue;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), repl->begin(), repl->end());
    i += repl->size() - 1;
  }
}

// "(select x from ... for xml path(''), type).value('.', 'varchar(max)')": string aggregation.
void Translator::rewriteForXml(List& l) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!l[i].group || l[i].kids.empty() || !l[i].kids[0].isWord("select")) continue;
    const List& q = l[i].kids;
    const std::size_t forAt = findWord(q, 1, {"for"});
    if (forAt >= q.size() || forAt + 1 >= q.size() || !q[forAt + 1].isWord("xml")) continue;
    if (findWord(q, 1, {"union", "except", "intersect"}) < q.size()) unsupported("FOR XML com UNION");
    std::size_t k = forAt + 2;
    if (!(k + 1 < q.size() && q[k].isWord("path") && q[k + 1].group && q[k + 1].kids.size() == 1 &&
          q[k + 1].kids[0].is(TokenKind::String) && q[k + 1].kids[0].tok.text.empty())) {
      unsupported("FOR XML diferente de PATH('')");
    }
    k += 2;
    bool typed = false;
    if (k + 1 < q.size() && q[k].isPunct(",") && q[k + 1].isWord("type")) {
      typed = true;
      k += 2;
    }
    if (k != q.size()) unsupported("FOR XML " + tsql::toSql(slice(q, forAt + 2, q.size())));
    std::size_t consumed = 1;
    if (i + 3 < l.size() && l[i + 1].isPunct(".") && l[i + 2].isWord("value") && l[i + 3].group) {
      typed = true;
      consumed = 4;
    }
    const SelectList sl = findSelectList(q, 0);
    if (sl.topAt != 0) unsupported("TOP em FOR XML");
    std::vector<List> items = splitAt(slice(q, sl.begin, sl.end), ",");
    if (items.size() != 1) unsupported("FOR XML com mais de uma coluna");
    List expr = items[0];
    const std::optional<std::string> alias = splitAlias(expr);
    if (!typed) {
      if (alias) unsupported("FOR XML PATH('') com coluna nomeada e sem TYPE");
      // Untyped XML text escapes the markup characters.
      for (const auto& [from, to] : {std::pair{"&", "&amp;"}, std::pair{"<", "&lt;"}, std::pair{">", "&gt;"}}) {
        expr = call("replace", tsql::joinWith({expr, {stringLit(from)}, {stringLit(to)}}, ","));
      }
    }
    const std::string column = alias.value_or("krx_x");
    List inner = slice(q, 0, sl.begin);
    append(inner, expr);
    append(inner, {word("as"), quotedId(column)});
    append(inner, slice(q, sl.end, forAt));
    List agg = {word("select")};
    append(agg, call("group_concat", {quotedId(column), punct(","), stringLit("")}));
    append(agg, {word("from"), groupOf(std::move(inner))});
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, l.begin() + static_cast<std::ptrdiff_t>(i + consumed));
    l[i] = groupOf(std::move(agg));
  }
}

// TOP -> LIMIT and "NAME = expr" select items, for every select of this level.
void Translator::rewriteSelects(List& l) {
  bool afterCompound = false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i].isWord("union") || l[i].isWord("except") || l[i].isWord("intersect")) {
      afterCompound = true;
      continue;
    }
    if (!l[i].isWord("select")) continue;
    rewriteSelectItems(l, i, [](List& item) { convertEqualsAlias(item); });
    const SelectList sl = findSelectList(l, i);
    std::size_t blockEnd = findWord(l, sl.end, {"union", "except", "intersect"});
    if (sl.topAt != 0) {
      List limit = slice(l, sl.topAt + 1, sl.topEnd);
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(sl.topAt), l.begin() + static_cast<std::ptrdiff_t>(sl.topEnd));
      blockEnd -= sl.topEnd - sl.topAt;
      const std::size_t clauseEnd = std::min(blockEnd, findWord(l, i + 1, {"for", "option"}));
      const bool compound = afterCompound || blockEnd < l.size();
      List limitClause = {word("limit")};
      append(limitClause, limit);
      if (!compound) {
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(clauseEnd), limitClause.begin(), limitClause.end());
      } else {
        if (blockEnd == l.size() && findWord(l, i + 1, {"order"}) < l.size()) {
          unsupported("TOP no último membro de UNION com ORDER BY");
        }
        List member = slice(l, i, clauseEnd);
        append(member, limitClause);
        List wrapped = {word("select"), punct("*"), word("from"), groupOf(std::move(member))};
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(clauseEnd));
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), wrapped.begin(), wrapped.end());
        blockEnd = i + wrapped.size() + (blockEnd - clauseEnd);
      }
    }
    afterCompound = false;
    i = std::max(i, blockEnd == 0 ? 0 : blockEnd - 1);
  }
}

// ----- '+' on text and numbers compared with numeric strings

bool isExprDelimiter(const List& l, std::size_t i) {
  const Node& n = l[i];
  if (n.group) return false;
  if (n.tok.kind == TokenKind::Punct) {
    static constexpr std::string_view kStops[] = {",", "=", "<", ">", "<=", ">=", "<>", "!=", ";"};
    for (std::string_view s : kStops) {
      if (n.tok.text == s) return true;
    }
    return false;
  }
  if (n.tok.kind != TokenKind::Word) return false;
  if (i > 0 && l[i - 1].isPunct(".")) return false;
  if (isCall(l, i) && !isReserved(n.tok.text)) return false;
  if (n.isWord("null")) return false;  // an operand: 'a' + NULL
  return isReserved(n.tok.text) || n.isWord("isnull") || n.isWord("notnull");
}

bool isTextOperand(const List& op);

bool isTextGroup(const List& kids) {
  for (const Node& k : kids) {
    if (k.isPunct("||")) return true;
  }
  return !kids.empty() && kids[0].isWord("select") ? false : isTextOperand(kids);
}

bool isTextOperand(const List& op) {
  if (op.size() == 1) {
    if (op[0].is(TokenKind::String)) return true;
    if (op[0].group) return isTextGroup(op[0].kids);
    return false;
  }
  if (op.size() == 2 && isCall(op, 0)) {
    const std::string f = lower(op[0].tok.text);
    static constexpr std::string_view kText[] = {"substr", "krx_substring", "krx_right", "upper", "lower",
                                                 "ltrim", "rtrim", "trim", "replace", "stuff", "char",
                                                 "group_concat", "krx_format_date", "printf", "hex", "quote",
                                                 "newid", "typeof"};
    for (std::string_view t : kText) {
      if (f == t) return true;
    }
    const List& kids = op[1].kids;
    if (f == "cast") return kids.size() >= 2 && kids.back().isWord("text") && kids[kids.size() - 2].isWord("as");
    if (f == "ifnull" || f == "coalesce" || f == "nullif" || f == "iif") {
      const std::vector<List> args = splitAt(kids, ",");
      for (std::size_t a = (f == "iif" ? 1 : 0); a < args.size(); ++a) {
        if (isTextOperand(args[a])) return true;
      }
    }
    return false;
  }
  if (op.size() >= 3 && op.front().isWord("case") && op.back().isWord("end")) {
    for (std::size_t k = 1; k + 1 < op.size(); ++k) {
      if ((op[k].isWord("then") || op[k].isWord("else")) && op[k + 1].is(TokenKind::String) &&
          (op[k + 2].isWord("when") || op[k + 2].isWord("else") || op[k + 2].isWord("end"))) {
        return true;
      }
    }
  }
  return false;
}

bool isNumericString(const Node& n) {
  if (!n.is(TokenKind::String) || n.tok.text.empty()) return false;
  const std::string& s = n.tok.text;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

bool isNumericExpr(const List& run) {
  if (isNumberLiteral(run)) return true;
  if (run.size() != 2 || !isCall(run, 0)) return false;
  const std::string f = lower(run[0].tok.text);
  static constexpr std::string_view kNumeric[] = {"count", "sum", "avg", "length", "datediff", "datepart",
                                                  "year", "month", "day", "charindex", "abs", "round",
                                                  "floor", "ceil"};
  for (std::string_view t : kNumeric) {
    if (f == t) return true;
  }
  if (f == "coalesce" || f == "ifnull") {
    const std::vector<List> args = splitAt(run[1].kids, ",");
    const List& last = args.back();
    return (last.size() == 1 && last[0].is(TokenKind::Number)) ||
           (last.size() == 2 && last[0].isPunct("-") && last[1].is(TokenKind::Number));
  }
  return false;
}

List wrapOperand(const List& op) {
  if (op.size() == 1 || (op.size() == 2 && isCall(op, 0)) || (op.size() == 3 && isColumnRef(op))) return op;
  return {groupOf(op)};
}

// Rewrites the '+' of one run of nodes [from, to); returns the new end of the run.
std::size_t rewriteConcatRun(List& l, std::size_t from, std::size_t to) {
  std::vector<List> operands(1);
  std::vector<std::string> ops;
  for (std::size_t i = from; i < to; ++i) {
    const Node& n = l[i];
    const bool binary = (n.isPunct("+") || n.isPunct("-")) && !operands.back().empty() &&
                        !isOperator(operands.back().back());
    if (binary) {
      ops.push_back(n.tok.text);
      operands.emplace_back();
    } else {
      operands.back().push_back(n);
    }
  }
  if (std::find(ops.begin(), ops.end(), "+") == ops.end()) return to;
  // SQL Server joins two texts and adds a text to a number (converting the text). A string literal that
  // holds a number is text next to other texts, a number next to numbers, and decided on the values by
  // krx_add next to an operand whose type is not known here (a column).
  bool text = false, numericText = false, allNumericText = true, unknown = false;
  for (const List& op : operands) {
    const bool numericLiteralText = op.size() == 1 && isNumericString(op[0]);
    numericText = numericText || numericLiteralText;
    allNumericText = allNumericText && numericLiteralText;
    if (numericLiteralText) continue;
    if (isTextOperand(op)) {
      text = true;
    } else if (!isNumericExpr(op)) {
      unknown = true;
    }
  }
  if (!text && !numericText) return to;
  if (!text && !allNumericText) {
    if (!unknown) {
      for (std::size_t i = from; i < to; ++i) {
        if (isNumericString(l[i])) l[i] = number(l[i].tok.text);
      }
      return to;
    }
    List acc = wrapOperand(operands[0]);
    for (std::size_t k = 0; k < ops.size(); ++k) {
      if (ops[k] == "+") {
        acc = call("krx_add", tsql::joinWith({acc, wrapOperand(operands[k + 1])}, ","));
      } else {
        acc = {groupOf(std::move(acc)), punct("-")};
        append(acc, wrapOperand(operands[k + 1]));
      }
    }
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(from), l.begin() + static_cast<std::ptrdiff_t>(to));
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(from), acc.begin(), acc.end());
    return from + acc.size();
  }
  List acc = wrapOperand(operands[0]);
  bool accHasMinus = false;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (ops[k] == "+") {
      if (accHasMinus) {
        acc = {groupOf(std::move(acc))};
        accHasMinus = false;
      }
      acc.push_back(punct("||"));
    } else {
      acc.push_back(punct("-"));
      accHasMinus = true;
    }
    append(acc, wrapOperand(operands[k + 1]));
  }
  l.erase(l.begin() + static_cast<std::ptrdiff_t>(from), l.begin() + static_cast<std::ptrdiff_t>(to));
  l.insert(l.begin() + static_cast<std::ptrdiff_t>(from), acc.begin(), acc.end());
  return from + acc.size();
}

// A text literal SQL Server reads as a date: 'yyyy-mm-dd' with an optional time 'hh:mi[:ss[.fff]]' after a
// blank or a T. ('yyyymmdd' holds a number as well and keeps the numeric comparison.)
bool isDateText(const Node& n) {
  if (!n.is(TokenKind::String)) return false;
  const std::string& s = n.tok.text;
  const auto digits = [&s](std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    for (std::size_t k = from; k < from + count; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
    }
    return true;
  };
  if (!(digits(0, 4) && s.size() >= 10 && s[4] == '-' && digits(5, 2) && s[7] == '-' && digits(8, 2))) return false;
  if (s.size() == 10) return true;
  if (!((s[10] == ' ' || s[10] == 'T') && digits(11, 2) && s.size() >= 16 && s[13] == ':' && digits(14, 2))) {
    return false;
  }
  if (s.size() == 16) return true;
  if (!(s[16] == ':' && digits(17, 2))) return false;
  if (s.size() == 19) return true;
  return s[19] == '.' && s.size() > 20 && s.size() <= 23 && digits(20, s.size() - 20);
}

// An operand that is not a literal (a column, parameter or expression).
bool isValueExpr(const List& e) {
  if (e.empty()) return false;
  if (e.size() == 1 && (e[0].is(TokenKind::String) || e[0].is(TokenKind::Number) || e[0].isWord("null"))) return false;
  return !isNumberLiteral(e);
}

// "x OP 'yyyy-mm-dd ...'": SQL Server converts the text to the type of x. Dates are TDateTime numbers here,
// and SQLite would order any text above them, so the text is compared as a date with a number and as text
// with a text (typeof is the value's own type: a TEXT column holds texts only).
List dateComparison(const List& value, const Node& op, const Node& text, bool textOnRight) {
  const auto comparison = [&](List a, List b) {
    List c = textOnRight ? std::move(a) : std::move(b);
    c.push_back(op);
    append(c, textOnRight ? b : a);
    return c;
  };
  List typeOfValue = call("typeof", value);
  List out = typeOfValue;
  append(out, {punct("<>"), stringLit("text"), word("and")});
  append(out, comparison(value, call("krx_datetime", {text})));
  out.push_back(word("or"));
  append(out, typeOfValue);
  append(out, {punct("="), stringLit("text"), word("and")});
  append(out, comparison(value, {text}));
  return out;
}

void numericComparisons(List& l) {
  static constexpr std::string_view kCmp[] = {"=", "<", ">", "<=", ">=", "<>", "!="};
  for (std::size_t i = 0; i < l.size(); ++i) {
    bool cmp = false;
    for (std::string_view c : kCmp) cmp = cmp || l[i].isPunct(c);
    if (!cmp) continue;
    std::size_t lb = i;
    while (lb > 0 && !isExprDelimiter(l, lb - 1)) --lb;
    std::size_t re = i + 1;
    while (re < l.size() && !isExprDelimiter(l, re)) ++re;
    const List left = slice(l, lb, i);
    const List right = slice(l, i + 1, re);
    if (right.size() == 1 && isNumericString(right[0]) && isNumericExpr(left)) l[i + 1] = number(right[0].tok.text);
    if (left.size() == 1 && isNumericString(left[0]) && isNumericExpr(right)) l[lb] = number(left[0].tok.text);
    const bool dateOnRight = right.size() == 1 && isDateText(right[0]) && isValueExpr(left);
    const bool dateOnLeft = left.size() == 1 && isDateText(left[0]) && isValueExpr(right);
    if (dateOnRight || dateOnLeft) {
      Node compared =
          groupOf(dateComparison(dateOnRight ? left : right, l[i], dateOnRight ? right[0] : left[0], dateOnRight));
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(lb), l.begin() + static_cast<std::ptrdiff_t>(re));
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(lb), std::move(compared));
      i = lb;
    }
  }
}

void Translator::rewriteOperators(List& l) {
  // A CASE ... END next to a '+' becomes one parenthesised operand.
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!l[i].isWord("case")) continue;
    std::size_t end = i + 1;
    for (int depth = 1; end < l.size(); ++end) {
      if (l[end].isWord("case")) ++depth;
      if (l[end].isWord("end") && --depth == 0) break;
    }
    if (end >= l.size()) unsupported("CASE sem END");
    const bool nextToPlus = (i > 0 && l[i - 1].isPunct("+")) || (end + 1 < l.size() && l[end + 1].isPunct("+"));
    if (!nextToPlus) {
      i = end;
      continue;
    }
    Node g = groupOf(slice(l, i, end + 1));
    rewriteOperators(g.kids);
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, l.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    l[i] = std::move(g);
  }
  std::size_t i = 0;
  while (i < l.size()) {
    if (isExprDelimiter(l, i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < l.size() && !isExprDelimiter(l, j)) ++j;
    i = rewriteConcatRun(l, i, j);
  }
  numericComparisons(l);
}

// ---------------------------------------------------------------------------------------------------------
// Cache

class TranslationCache {
 public:
  static constexpr std::size_t kCapacity = 4096;

  std::optional<std::vector<std::string>> find(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  void insert(std::string_view key, const std::vector<std::string>& value) {
    std::lock_guard lock(mutex_);
    if (index_.contains(key)) return;
    entries_.emplace_front(std::string(key), value);
    index_.emplace(entries_.front().first, entries_.begin());
    if (entries_.size() > kCapacity) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

 private:
  using Entries = std::list<std::pair<std::string, std::vector<std::string>>>;
  std::mutex mutex_;
  Entries entries_;                                                    // most recently used first
  std::unordered_map<std::string_view, Entries::iterator> index_;     // keys view the entries' strings
};

TranslationCache& cache() {
  static TranslationCache c;
  return c;
}

}  // namespace

std::vector<std::string> translateTsql(std::string_view tsql) {
  if (auto hit = cache().find(tsql)) return std::move(*hit);
  std::vector<std::string> result = Translator().run(tsql);
  cache().insert(tsql, result);
  return result;
}

}  // namespace krx::db
