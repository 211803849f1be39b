// T-SQL to SQLite translation: the SQLite text each rewrite rule produces, and the constructs it rejects.
#include "db/tsql_translate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/tsql_tokenizer.h"

namespace krx::db {
namespace {

// Whitespace is kept only between two word characters, so that layout differences do not count.
std::string normalized(const std::string& sql) {
  // Marks the characters that can start or end a word-like token: identifiers, quotes, brackets,
  // the ':', '@' and '#' prefixes, and bytes of 0x80 and above (the UTF-8 bytes of text such as
  // 'ação'). A space is kept only between two of these, so "select a" never collapses to
  // "selecta", while "a + 1" becomes "a+1".
  auto wordish = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'' || c == '"' || c == '[' ||
           c == ']' || c == ':' || c == '@' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  // A run of whitespace is remembered, not copied. At most one space is emitted, and only when the
  // next visible character arrives, so trailing whitespace disappears and runs of tabs or newlines
  // count the same as a single space.
  bool pendingSpace = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      pendingSpace = true;
      continue;
    }
    // The empty check drops leading whitespace. For example, " ( select" gives "(select", because
    // '(' is not word-like, while "d :: int" keeps both spaces because 'd', ':' and 'i' all are.
    if (pendingSpace && !out.empty() && wordish(out.back()) && wordish(c)) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

// Each statement is normalized and followed by ';', so a list of statements can be compared with
// one expected string. The translated statements must therefore carry no ';' of their own, or the
// result would contain ";;". An empty list gives "", which is how the "only options" case expects
// no statements at all.
std::string joined(const std::vector<std::string>& statements) {
  std::string out;
  for (const std::string& s : statements) out += normalized(s) + ";";
  return out;
}

// One translation expectation. The name is only used as the SCOPED_TRACE label, so a failure shows
// which case of the list broke.
struct Case {
  const char* name;
  const char* tsql;
  const char* sqlite;  // statements, each followed by ';'
};

// Both sides go through normalized, so only the token sequence and its word spacing must match,
// never the exact layout.
void expectTranslations(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out;
    // ASSERT_NO_THROW returns from this helper when translation throws, so the remaining cases of
    // the same list are not run after the first rejected one.
    ASSERT_NO_THROW(out = translateTsql(c.tsql)) << c.tsql;
    EXPECT_EQ(joined(out), normalized(c.sqlite)) << "T-SQL: " << c.tsql;
  }
}

TEST(TsqlTranslate, StatementsAndLiterals) {
  expectTranslations({
      {"two statements", "select 1 as a; select ';' as b;", "select 1 as a; select ';' as b;"},
      {"empty statements", ";; select 1 as a ;;", "select 1 as a;"},
      {"comments dropped", "select /* c; /* nested */ ; */ 1 as a -- x;\n from t", "select 1 as a from t;"},
      {"parameters kept", "select * from t where a = :A and b = :A and c = ':X' and d::int = 1",
       "select * from t where a = :A and b = :A and c = ':X' and d :: int = 1;"},
      {"national strings", "select * from t where a = N'ação' and b = 'it''s'",
       "select * from t where a = 'ação' and b = 'it''s';"},
      {"brackets and quotes", "select [a b], \"c\" from [t]", "select [a b] as [a b], [c] as [c] from [t];"},
      {"not less / not greater", "select * from t where a !< 1 and b !> 2", "select * from t where a >= 1 and b <= 2;"},
      {"hex literal", "select * from t where b = 0x0A1", "select * from t where b = X'00A1';"},
      {"set nocount dropped", "SET NOCOUNT ON; update t set a = 1", "update t set a = 1;"},
      {"only options", "set nocount on", ""},
      {"transactions", "BEGIN TRAN; COMMIT TRANSACTION; rollback", "begin; commit; rollback;"},
      {"truncate", "truncate table t", "delete from t;"},
      {"insert without into", "insert t (a) values (1)", "insert into t (a) values (1);"},
  });
}

// TOP n moves to a LIMIT at the end of its own select level, so every nested select keeps its own
// limit. A limited union member is wrapped in "select * from (...)" because a LIMIT written
// directly in a compound select would apply to the whole compound.
TEST(TsqlTranslate, TopBecomesLimit) {
  expectTranslations({
      {"outer", "select top 10 a from t order by a desc", "select a as [a] from t order by a desc limit 10;"},
      {"parenthesised count", "select top (5) a from t", "select a as [a] from t limit (5);"},
      {"parameter count", "select top :N a from t", "select a as [a] from t limit :N;"},
      {"distinct", "select distinct top 3 a from t where b = 1",
       "select distinct a as [a] from t where b = 1 limit 3;"},
      {"sub-select inside top 1",
       " select top 1 ( select top 1 t2.codigo from tpro_pro t2 where (t2.seq < t1.seq) order by t2.seq desc ) "
       "as codigo from tpro_pro t1 where (t1.codigo = '10')",
       "select (select t2.codigo from tpro_pro t2 where (t2.seq < t1.seq) order by t2.seq desc limit 1) as codigo "
       "from tpro_pro t1 where (t1.codigo = '10') limit 1;"},
      {"expression after the count", "select top 1 (TOEE.OEE) as RESULTADO from TOEE order by TOEE.OEE desc",
       "select (TOEE.OEE) as RESULTADO from TOEE order by TOEE.OEE desc limit 1;"},
      {"union inside a derived table",
       "select top 1 x.* from ( select a from t union all select a from u ) x order by x.a",
       "select x.* from (select a from t union all select a from u) x order by x.a limit 1;"},
      {"not in sub-select",
       "delete from F where F.CODIGO not in ( select top 4000 F.CODIGO from F order by DATA_HORA desc )",
       "delete from F where F.CODIGO not in (select F.CODIGO from F order by DATA_HORA desc limit 4000);"},
      {"union member", "select top 1 a from t union all select b from u",
       "select * from (select a as [a] from t limit 1) union all select b from u;"},
      {"insert select", "insert into x (a) select top 2 a from t order by a",
       "insert into x (a) select a from t order by a limit 2;"},
  });
}

// An unaliased result column gets an alias: the last part of a column reference ([COL] from T.COL)
// or the expression text itself ([a + 1]). Explicit aliases, implicit aliases and t.* stay as
// written. In a union only the first select gains aliases, since SQLite takes a compound's column
// names from its first member.
TEST(TsqlTranslate, ResultColumnNames) {
  expectTranslations({
      {"column references and expressions",
       "select T.COL, [T].[Other], count(*), a + 1, T.X as Y, T.Z W, t.* from T",
       "select T.COL as [COL], [T].[Other] as [Other], count(*) as [count(*)], a + 1 as [a + 1], T.X as Y, "
       "T.Z W, t.* from T;"},
      {"SQL Server alias form", "select PRIORIDADE_CALC = coalesce(tos.PRIORIDADE, 0), [N] = 1 from tos",
       "select coalesce(tos.PRIORIDADE, 0) as [PRIORIDADE_CALC], 1 as [N] from tos;"},
      {"alias form in a sub-select", "select * from (select N = 1) q", "select * from (select 1 as [N]) q;"},
      {"only the first select of a union", "select a from t union select b from u",
       "select a as [a] from t union select b from u;"},
  });
}

// Date parts become quoted names, with 'n' and 'mi' both giving 'minute'. Integer dates in date
// positions appear shifted by 2 in the expected output: 0 becomes 2, -1 becomes 1, and
// datediff('day', 2, x) gains "+ 2". Comparing the day of a column with a lone parameter becomes a
// range on the column itself, for example "> :A" gives "t.D >= (floor(:A) + 1)". That rewrite is
// skipped when the other side is a column or expression, the operator is '=', or the pattern sits
// inside arithmetic.
TEST(TsqlTranslate, DateFunctions) {
  expectTranslations({
      {"getdate arithmetic", "select * from t where d > GETDATE() - 1 and e < getdate() and f = CURRENT_TIMESTAMP",
       "select * from t where d > getdate() - 1 and e < getdate() and f = getdate();"},
      {"date plus time", "select DATA + INICIO as D from t", "select DATA + INICIO as D from t;"},
      {"bare date parts",
       "select dateadd(dd, 1, d) a, dateadd(mm, 1, d) b, dateadd(yy, 1, d) c, dateadd(hh, 1, d) e, "
       "dateadd(mi, 1, d) f, dateadd(n, 1, d) g, dateadd(ss, 1, d) h, dateadd(ms, 1, d) i, dateadd(wk, 1, d) j, "
       "dateadd(qq, 1, d) k from t",
       "select dateadd('day', 1, d) a, dateadd('month', 1, d) b, dateadd('year', 1, d) c, dateadd('hour', 1, d) e, "
       "dateadd('minute', 1, d) f, dateadd('minute', 1, d) g, dateadd('second', 1, d) h, "
       "dateadd('millisecond', 1, d) i, dateadd('week', 1, d) j, dateadd('quarter', 1, d) k from t;"},
      {"datediff and datepart", "select datediff(day, a, b) x, datepart(dw, a) y, DATEPART(year, a) z from t",
       "select datediff('day', a, b) x, datepart('weekday', a) y, datepart('year', a) z from t;"},
      {"date zero", "select DATEADD(dd, 0, DATEDIFF(dd, 0, x)) as d from t",
       "select dateadd('day', 0, (datediff('day', 2, x) + 2)) as d from t;"},
      {"day of a column from a parameter on", "select 1 from t where dateadd(dd, datediff(dd, 0, d), 0) >= :DT_INI",
       "select 1 as [1] from t where d >= ceil(:DT_INI);"},
      {"day of a column in a parameter range",
       "select 1 from t where (dateadd(dd, datediff(dd, 0, t.D), 0) > :A) and (DATEADD(day, DATEDIFF(dd, 0, t.D), 0) <= :B) "
       "and dateadd(dd, datediff(dd, 0, d), 0) < :C",
       "select 1 as [1] from t where (t.D >= (floor(:A) + 1)) and (t.D < (floor(:B) + 1)) and d < ceil(:C);"},
      {"day of a column left alone against a column, an expression or with equality",
       "select 1 from t where dateadd(dd, datediff(dd, 0, d), 0) >= e and dateadd(dd, datediff(dd, 0, d), 0) <= :P + 1 "
       "and dateadd(dd, datediff(dd, 0, d), 0) = :Q and 1 + dateadd(dd, datediff(dd, 0, d), 0) >= :R",
       "select 1 as [1] from t where dateadd('day', datediff('day', 2, d), 2) >= e and dateadd('day', datediff('day', 2, "
       "d), 2) <= :P + 1 and dateadd('day', datediff('day', 2, d), 2) = :Q and 1 + dateadd('day', datediff('day', 2, d), "
       "2) >= :R;"},
      {"year five", "select 1 as a from t where d < DATEADD(year, 5, getdate())",
       "select 1 as a from t where d < dateadd('year', 5, getdate());"},
      {"year month day", "select year(d) y, month(0) m, day(-1) dd from t",
       "select year(d) y, month(2) m, day(1) dd from t;"},
      {"cast to datetime", "select cast(0 as datetime) a, cast(:P as datetime) b, cast('2024-01-31' as datetime) c",
       "select krx_datetime(2) a, krx_datetime(:P) b, krx_datetime('2024-01-31') c;"},
      {"convert to date", "select convert(date, d) a from t", "select krx_date(d) a from t;"},
      {"convert with style", "select convert(varchar(10), d, 103) a, convert(varchar, d, 120) b from t",
       "select substr(krx_format_date(krx_datetime(d), 103), 1, 10) a, "
       "substr(krx_format_date(krx_datetime(d), 120), 1, 30) b from t;"},
  });
}

// A text cast of length n is cut with substr to n characters. nvarchar without a length is cut to
// 30, and max applies no cut. A varbinary cast or convert leaves just the parenthesised value.
// decimal, numeric(p, s) and money round a real to 0, s and 4 places, and bit becomes a comparison
// with 0. len trims trailing spaces before measuring. Two-argument log swaps its arguments, and
// round loses its third argument. Schema prefixes and nolock hints are removed.
TEST(TsqlTranslate, CastsAndFunctions) {
  expectTranslations({
      {"text casts", "select cast(a as varchar(max)) x, cast(a as varchar(5)) y, cast(a as nvarchar) z from t",
       "select cast(a as text) x, substr(cast(a as text), 1, 5) y, substr(cast(a as text), 1, 30) z from t;"},
      {"binary casts are the value",
       "update TINI set VALOR = cast(:VALOR as varbinary(max)) where (TINI.SESSAO = :SESSAO)",
       "update TINI set VALOR = (:VALOR) where (TINI.SESSAO = :SESSAO);"},
      {"convert varbinary", "insert into F (D) values (convert(varbinary(max), :D))",
       "insert into F (D) values ((:D));"},
      {"numeric casts",
       "select cast(a as int) i, cast(a as float) f, cast(a as decimal) d, cast(a as numeric(10, 2)) n, "
       "cast(a as bit) b, cast(a as money) m from t",
       "select cast(a as integer) i, cast(a as real) f, round(cast(a as real), 0) d, round(cast(a as real), 2) n, "
       "(cast(a as integer) <> 0) b, round(cast(a as real), 4) m from t;"},
      {"count as decimal", "select ( select cast(count(*) as decimal) from t ) / ( select cast(count(*) as decimal) from u ) as r",
       "select (select round(cast(count(*) as real), 0) from t) / (select round(cast(count(*) as real), 0) from u) as r;"},
      {"string functions",
       "select isnull(a, 0) a, len(b) b, substring(c, 2, 3) c, left(d, 2) d, right(e, 3) e, charindex('x', f) f, "
       "upper(ltrim(rtrim(g))) g, replace(h, 'a', 'b') h, concat(i, 'j') i from t",
       "select ifnull(a, 0) a, length(rtrim(b)) b, krx_substring(c, 2, 3) c, substr(d, 1, 2) d, krx_right(e, 3) e, "
       "charindex('x', f) f, upper(ltrim(rtrim(g))) g, replace(h, 'a', 'b') h, "
       "(ifnull(i, '') || ifnull('j', '')) i from t;"},
      {"math", "select ceiling(a) a, power(a, 2) b, log(a) c, log(a, 2) d, round(a, 1, 0) e, floor(a) f from t",
       "select ceil(a) a, pow(a, 2) b, ln(a) c, log(2, a) d, round(a, 1) e, floor(a) f from t;"},
      {"table hints and schema", "select a from dbo.T with (nolock) inner join U (nolock) on T.a = U.a",
       "select a as [a] from T inner join U on T.a = U.a;"},
  });
}

// '+' becomes '||' only when an operand is known to be text: a string literal, a text cast, a text
// function, or isnull with a '' fallback. Plain columns and numbers stay sums. A product or CASE
// operand is parenthesised because SQLite's '||' binds tighter than '*', so 'n=' || a * 2 would
// otherwise mean ('n=' || a) * 2. A numeric string compared with coalesce(x, 0) turns into a
// number, while the same string compared with a plain column stays text.
TEST(TsqlTranslate, Concatenation) {
  expectTranslations({
      {"columns and literal", "select TLIS_MAT.COD_INTERNO + ' - ' + TLIS_MAT.PRODUTO as DESCRICAO from TLIS_MAT",
       "select TLIS_MAT.COD_INTERNO || ' - ' || TLIS_MAT.PRODUTO as DESCRICAO from TLIS_MAT;"},
      {"cast and literal", "select cast(o.codigo as varchar(max)) + '|' as ORC from o",
       "select cast(o.codigo as text) || '|' as ORC from o;"},
      {"numbers stay sums", "select a + b as s, a + 1 as t, d + i as u from t",
       "select a + b as s, a + 1 as t, d + i as u from t;"},
      {"operand with product", "select 'n=' + a * 2 as s from t", "select 'n=' || (a * 2) as s from t;"},
      {"case operand", "select 'x' + case when a = 1 then 'y' else 'z' end as s from t",
       "select 'x' || (case when a = 1 then 'y' else 'z' end) as s from t;"},
      {"text function", "select upper(a) + b as s from t", "select upper(a) || b as s from t;"},
      {"isnull with text", "select isnull(a, '') + b as s from t", "select ifnull(a, '') || b as s from t;"},
      {"parenthesised chain", "select (a + '-') + b as s from t", "select (a || '-') || b as s from t;"},
      {"inside a comparison", "select 1 as o from t where a + '%' = b and c + 1 > 2",
       "select 1 as o from t where a || '%' = b and c + 1 > 2;"},
      {"numeric string compared with coalesce", "select 1 as o from t where (coalesce(tipo, 0) = '1') and n = '2'",
       "select 1 as o from t where (coalesce(tipo, 0) = 1) and n = '2';"},
  });
}

// Qualified SET columns lose their qualifier. When the FROM clause joins the update target (by
// name or by alias), the whole join moves into a derived table krx_u. That table carries the
// target's rowid and each SET value as krx_v1, krx_v2 and so on, and the target is matched on
// rowid. When the target is not in FROM, the clause is kept as it is. A joined DELETE becomes
// "rowid in" a subselect.
TEST(TsqlTranslate, UpdateAndDelete) {
  expectTranslations({
      {"qualified set column", "update TKPI_OS set TKPI_OS.A = null, TKPI_OS.B = TKPI_OS.B + 1 where TKPI_OS.C = 1",
       "update TKPI_OS set A = null, B = TKPI_OS.B + 1 where TKPI_OS.C = 1;"},
      {"from the target joined",
       "update TKPI_OS set TKPI_OS.X = null from TKPI_OS inner join TOS on (TKPI_OS.COD_OS = TOS.CODIGO) "
       "where (coalesce(TOS.R, 0) = 1)",
       "update TKPI_OS set X = krx_u.krx_v1 from (select [TKPI_OS].rowid as krx_rid, null as krx_v1 from TKPI_OS "
       "inner join TOS on (TKPI_OS.COD_OS = TOS.CODIGO) where (coalesce(TOS.R, 0) = 1)) as krx_u "
       "where [TKPI_OS].rowid = krx_u.krx_rid;"},
      {"alias target", "UPDATE p SET p.A = q.B, C = 2 FROM T p JOIN U q ON q.K = p.K",
       "update T set A = krx_u.krx_v1, C = krx_u.krx_v2 from (select [p].rowid as krx_rid, q.B as krx_v1, 2 as krx_v2 "
       "from T p JOIN U q ON q.K = p.K) as krx_u where [T].rowid = krx_u.krx_rid;"},
      {"target not joined", "update T set A = U.B from U where U.K = T.K",
       "update T set A = U.B from U where U.K = T.K;"},
      {"delete join",
       "delete t1 from tlista_tarefa t1 inner join tkpi_pro_pro on (t1.k = tkpi_pro_pro.k) where "
       "(tkpi_pro_pro.cod_maquina <> t1.cod_maquina)",
       "delete from tlista_tarefa where rowid in (select [t1].rowid from tlista_tarefa t1 inner join tkpi_pro_pro "
       "on (t1.k = tkpi_pro_pro.k) where (tkpi_pro_pro.cod_maquina <> t1.cod_maquina));"},
      {"delete from from", "DELETE FROM T FROM T JOIN U ON U.K = T.K",
       "delete from T where rowid in (select [T].rowid from T JOIN U ON U.K = T.K);"},
      {"delete without from", "delete T where a = 1", "delete from T where a = 1;"},
      {"plain delete", "delete from T where a = 1", "delete from T where a = 1;"},
  });
}

// ##T becomes temp.[T]. The OBJECT_ID check followed by DROP becomes "drop table if exists", and
// SELECT INTO becomes "create table ... as". Declared values are substituted in parentheses, and
// DECLARE and SET emit no statement. A column numbered by a variable becomes start + (row number -
// k) * step, where k is 1 if the value is read before the increment and 0 if it is read after.
// With start 1 and step 2 incremented first, the first row gets 1 + 1 * 2 = 3. @@ROWCOUNT becomes
// changes().
TEST(TsqlTranslate, TemporaryTablesAndVariables) {
  expectTranslations({
      {"global temporary table",
       "IF OBJECT_ID('tempdb..##TLISTA_TAREFA_TEMP') IS NOT NULL DROP TABLE ##TLISTA_TAREFA_TEMP;"
       "SELECT * INTO ##TLISTA_TAREFA_TEMP FROM TLISTA_TAREFA WHERE 1 = 0;",
       "drop table if exists temp.[TLISTA_TAREFA_TEMP]; create table temp.[TLISTA_TAREFA_TEMP] as SELECT * FROM "
       "TLISTA_TAREFA WHERE 1 = 0;"},
      {"temporary table uses",
       "select coalesce(max(CODIGO), 0) + 1 as max_value from ##T; insert into ##T(A) values (:A); "
       "insert into X select * from ##T AS TLTT WHERE NOT EXISTS ( SELECT CODIGO FROM X AS TD WHERE TD.A = TLTT.A ) ;",
       "select coalesce(max(CODIGO), 0) + 1 as max_value from temp.[T]; insert into temp.[T](A) values (:A); "
       "insert into X select * from temp.[T] AS TLTT WHERE NOT EXISTS (SELECT CODIGO FROM X AS TD WHERE TD.A = TLTT.A);"},
      {"numbering with a variable",
       "DECLARE @NewCodigo INT = 42; UPDATE TLISTA_TAREFA SET Codigo = @NewCodigo, @NewCodigo = @NewCodigo + 1;",
       "update TLISTA_TAREFA set Codigo = (42) + (krx_seq.krx_rn - 1) * (1) from (select rowid as krx_rid, "
       "row_number() over (order by rowid) as krx_rn from TLISTA_TAREFA) as krx_seq "
       "where [TLISTA_TAREFA].rowid = krx_seq.krx_rid;"},
      {"variable incremented first",
       "declare @v int = 1; update T set @v = @v + 2, C = @v where K > 0",
       "update T set C = (1) + (krx_seq.krx_rn - 0) * (2) from (select rowid as krx_rid, row_number() over "
       "(order by rowid) as krx_rn from T where K > 0) as krx_seq where [T].rowid = krx_seq.krx_rid;"},
      {"variables replaced", "declare @a int = 5, @b varchar(10); set @b = 'x'; select @a as a, @b as b, @@ROWCOUNT as c",
       "select (5) as a, ('x') as b, changes() as c;"},
  });
}

// FOR XML PATH('') becomes group_concat over a derived table, and an unnamed column is given the
// alias krx_x. The typed form reading .value(...) is not escaped. The untyped form escapes '&'
// first, so that the '&lt;' and '&gt;' produced afterwards are not escaped again into '&amp;lt;'.
// information_schema.Tables becomes a select over sqlite_master that skips names starting with
// "sqlite_". The '!' escape is needed there because '_' is a LIKE wildcard.
TEST(TsqlTranslate, XmlAggregationAndCatalog) {
  expectTranslations({
      {"typed xml path",
       "select ( ( select distinct cast(o.codigo as varchar(max)) + '|' as ORC from o where (o.k = t.k) "
       "FOR XML PATH (''), TYPE).value('.[1]', 'VARCHAR(MAX)')) as COD_ORCAMENTOS from t",
       "select ((select group_concat([ORC], '') from (select distinct cast(o.codigo as text) || '|' as [ORC] "
       "from o where (o.k = t.k)))) as COD_ORCAMENTOS from t;"},
      {"stuff", "select STUFF((select ',' + x from t order by x FOR XML PATH (''), TYPE).value('.', 'NVARCHAR(MAX)'), 1, 1, '') as l",
       "select STUFF((select group_concat([krx_x], '') from (select ',' || x as [krx_x] from t order by x)), 1, 1, '') as l;"},
      {"untyped xml path escapes", "select (select ',' + x from t for xml path('')) as l",
       "select (select group_concat([krx_x], '') from (select replace(replace(replace(',' || x, '&', '&amp;'), '<', "
       "'&lt;'), '>', '&gt;') as [krx_x] from t)) as l;"},
      {"information_schema tables",
       "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\nwhere\t (Tab.TABLE_NAME = :TABLE_NAME)",
       "select count(*) as CONTAGEM from (select 'main' as TABLE_CATALOG, 'dbo' as TABLE_SCHEMA, name collate nocase "
       "as TABLE_NAME, case type when 'view' then 'VIEW' else 'BASE TABLE' end as TABLE_TYPE from sqlite_master "
       "where type in ('table', 'view') and name not like 'sqlite!_%' escape '!') Tab where (Tab.TABLE_NAME = "
       ":TABLE_NAME);"},
  });
  // The columns view is long; its use is checked on a database by the execution tests.
  const std::string columns =
      translateTsql("SELECT\tDATA_TYPE FROM\tINFORMATION_SCHEMA.COLUMNS WHERE\t(TABLE_NAME = 'TOS')").at(0);
  EXPECT_NE(columns.find("pragma_table_info(m.name)"), std::string::npos) << columns;
  EXPECT_NE(columns.find(") [COLUMNS] WHERE (TABLE_NAME = 'TOS')"), std::string::npos) << columns;
}

// Each unsupported construct must throw a DbError of kind Syntax whose message contains the
// construct's own text. The last two cases, an unterminated string and an unbalanced parenthesis,
// are matched on a word from their message wording instead.
TEST(TsqlTranslate, UnsupportedConstructsNameThemselves) {
  struct Bad {
    const char* tsql;
    const char* named;
  } cases[] = {
      {"select top 10 percent a from t", "PERCENT"},
      {"select top 1 with ties a from t order by a", "WITH TIES"},
      {"exec sp_who", "exec"},
      {"select datename(month, d) from t", "datename"},
      {"select format(d, 'yyyy') from t", "format"},
      {"select cast(a as uniqueidentifier) from t", "uniqueidentifier"},
      {"select dateadd(mcs, 1, d) from t", "mcs"},
      {"select (select a from t for xml auto) x", "FOR XML"},
      {"select @undeclared", "@undeclared"},
      {"set datefirst 1", "datefirst"},
      {"update T set @v = 1", "@v"},
      {"if exists (select 1) drop table t", "IF"},
      {"select 'abc", "terminação"},
      {"select (a from t", "parênteses"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.tsql);
    try {
      translateTsql(c.tsql);
      // Reached only when nothing was thrown. An exception of any type other than DbError is not
      // caught here, so it escapes and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Syntax);
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(TsqlTranslate, RepeatedTextsComeFromTheCache) {
  const std::string text = "select top 2 a from t where b = :B";
  const std::vector<std::string> first = translateTsql(text);
  // Every one of the 1000 repeats must equal the first result. Only the equality of the results is
  // checked, not how they are produced.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(translateTsql(text), first);
  // Declarations of one text never leak into the next text.
  EXPECT_NO_THROW(translateTsql("declare @x int = 1; select @x as x"));
  // "@x" is undeclared in this second text, so it must be rejected even though the previous text
  // declared it.
  EXPECT_THROW(translateTsql("select @x as x"), DbError);
}

TEST(TsqlTokenizer, RecognisesEveryKind) {
  using tsql::TokenKind;
  // Doubled closing delimiters inside brackets and double quotes are escapes, so "]]" and "\"\""
  // stand for a single character. The N prefix and the quotes are stripped from strings. Both
  // comment forms produce no tokens, and "<>", "::" and "||" are each one token.
  const auto tokens = tsql::tokenize("SELECT [a]], b], \"q\"\"d\", N'x''y', 1.5e3, .5, :P, @v, @@ROWCOUNT, ##T, #L <> :: -- c\n/* d */ ||");
  const std::vector<std::pair<TokenKind, std::string>> expected = {
      {TokenKind::Word, "SELECT"},   {TokenKind::QuotedId, "a], b"}, {TokenKind::Punct, ","},
      {TokenKind::QuotedId, "q\"d"}, {TokenKind::Punct, ","},        {TokenKind::String, "x'y"},
      {TokenKind::Punct, ","},       {TokenKind::Number, "1.5e3"},   {TokenKind::Punct, ","},
      {TokenKind::Number, ".5"},     {TokenKind::Punct, ","},        {TokenKind::Param, ":P"},
      {TokenKind::Punct, ","},       {TokenKind::Variable, "@v"},    {TokenKind::Punct, ","},
      {TokenKind::Variable, "@@ROWCOUNT"}, {TokenKind::Punct, ","},  {TokenKind::TempName, "##T"},
      {TokenKind::Punct, ","},       {TokenKind::TempName, "#L"},    {TokenKind::Punct, "<>"},
      {TokenKind::Punct, "::"},      {TokenKind::Punct, "||"}};
  // The sizes are asserted first so the loop below can index expected[i] without running past its
  // end.
  ASSERT_EQ(tokens.size(), expected.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, expected[i].first) << i;
    EXPECT_EQ(tokens[i].text, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace krx::db
