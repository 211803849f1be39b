// The named-parameter scanner and its rewrites.
#include "db/sql_params.h"

#include <gtest/gtest.h>

namespace krx::db {
namespace {

// Each case gives the distinct names scanParameters should report, in first-seen order and spelled
// as first seen, plus the count of all occurrences. In "repeated, case-insensitive", :x, :X and :x
// give one name "x" and three occurrences. A colon inside a literal, a quoted or bracketed
// identifier, a comment or a "::" run never starts a parameter, and a bare colon yields nothing.
TEST(SqlParams, FindsParametersOnlyOutsideLiteralsIdentifiersAndComments) {
  struct Case {
    const char* name;
    const char* sql;
    std::vector<std::string> names;
    std::size_t occurrences;
  } cases[] = {
      {"plain", "select * from T where A = :A and B = :B_2", {"A", "B_2"}, 2},
      {"repeated, case-insensitive", "update T set A = :x where B = :X or C = :x", {"x"}, 3},
      {"literal", "select ':A', 'it''s :B', :C from T", {"C"}, 1},
      {"unterminated literal", "select :A, ':B", {"A"}, 1},
      {"quoted identifiers", "select \"a:B\", [c:D], [e]]:F], :G from T", {"G"}, 1},
      {"line comment", "select :A -- :B\n, :C", {"A", "C"}, 2},
      {"block comment", "select /* :A */ :B", {"B"}, 1},
      {"nested block comment", "select /* /* :A */ :B */ :C", {"C"}, 1},
      {"double colon", "select a::b, x:::y, :C", {"C"}, 1},
      {"lone colon", "select a : b, :", {}, 0},
      {"accented name", "select :DESCRIÇÃO", {"DESCRIÇÃO"}, 1},
      {"time literal", "select '10:30:00' as T, :P", {"P"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScannedSql s = scanParameters(c.sql);
    EXPECT_EQ(s.names, c.names);
    EXPECT_EQ(s.occurrences.size(), c.occurrences);
  }
}

TEST(SqlParams, BlockCommentsNestOnlyWhenAsked) {
  EXPECT_EQ(scanParameters("/* /* */ :A */", true).names.size(), 0u);
  EXPECT_EQ(scanParameters("/* /* */ :A */", false).names, std::vector<std::string>{"A"});
}

TEST(SqlParams, RewritesIntoPositionalAndNumberedPlaceholders) {
  const std::string sql = "select :B, ':A', :a from T where X = :b";
  const ScannedSql s = scanParameters(sql);

  // The names passed in fix the indexes: "A" is 0 and "B" is 1. Matching ignores case, so :B and
  // :b give 1 and :a gives 0, and order receives {1, 0, 1}. The quoted ':A' stays as text.
  std::vector<std::string> names{"A", "B"};
  std::vector<std::size_t> order;
  EXPECT_EQ(rewritePositional(sql, s, names, order), "select ?, ':A', ? from T where X = ?");
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0, 1}));

  // rewriteNumbered appends names it has not seen. "A" keeps index 0 and becomes ?1; "B" is added
  // as index 1 and becomes ?2. The numbers are one-based positions in the list.
  std::vector<std::string> numberedNames{"A"};
  EXPECT_EQ(rewriteNumbered(sql, s, numberedNames), "select ?2, ':A', ?1 from T where X = ?2");
  EXPECT_EQ(numberedNames, (std::vector<std::string>{"A", "B"}));
}

// Read covers texts that only query, even with several statements or with keywords inside literals
// and brackets. SingleChange is one update, insert or delete whose subqueries only read.
// Everything else is Other: select into, variable assignment, two changes, exec, output, control
// flow, SET, DDL, an unterminated literal or a comment alone.
TEST(SqlParams, TellsReadsAndSingleChangesFromEverythingElse) {
  struct Case {
    const char* sql;
    TextEffect effect;
  } cases[] = {
      {"select A from T where B = :B", TextEffect::Read},
      {"SELECT count(*) FROM #Temp; select 1;", TextEffect::Read},
      {"select 'update' as X, [delete] from T", TextEffect::Read},
      {"select A into #X from T", TextEffect::Other},
      {"select @x = A from T", TextEffect::Other},
      {"update T set HRS_PREV_TOTAL = HRS_PREV_TOTAL + :HORAS where ID = :ID", TextEffect::SingleChange},
      {"insert into T (A) select A from U where not exists (select 1 from T)", TextEffect::SingleChange},
      {"delete from T where ID in (select ID from U)", TextEffect::SingleChange},
      {"update A set X = 1; update B set Y = 2", TextEffect::Other},
      {"update A set X = 1 update B set Y = 2", TextEffect::Other},
      {"insert into T (A) exec P", TextEffect::Other},
      {"delete T output deleted.A into U where 1 = 1", TextEffect::Other},
      {"if exists (select 1 from T) update T set A = 1", TextEffect::Other},
      {"exec sp_getapplock 'x'", TextEffect::Other},
      {"SET NOCOUNT ON; select 1", TextEffect::Other},
      {"create table T (A int)", TextEffect::Other},
      {"select 'unterminated", TextEffect::Other},
      {"-- comment only", TextEffect::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(textEffect(c.sql), c.effect);
  }
}

}  // namespace
}  // namespace krx::db
