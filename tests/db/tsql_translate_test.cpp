// Tests of the T-SQL to SQLite translation.
#include "db/tsql_translate.h"

#include <gtest/gtest.h>

namespace krx::db {
namespace {

TEST(TsqlTranslate, SplitsStatements) {
  auto out = translateTsql("select 1; select ';'");
  ASSERT_EQ(out.size(), 2u);
}

}  // namespace
}  // namespace krx::db
