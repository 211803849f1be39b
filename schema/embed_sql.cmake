# Writes a C++ source that holds the schema files as string literals (run with cmake -P).
# Inputs: PRODUCTION, REGISTRY (paths of the .sql files), OUTPUT (the .cpp to write).
file(READ ${PRODUCTION} production_sql)
file(READ ${REGISTRY} registry_sql)
foreach(text production_sql registry_sql)
  string(FIND "${${text}}" ")krx_ddl\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "a schema file contains the literal delimiter )krx_ddl\"")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from schema/production.sql and schema/registry.sql; do not edit.
#include \"schema/schema.h\"

namespace krx::schema {

std::string_view productionDdl() {
  static constexpr char kText[] = R\"krx_ddl(${production_sql})krx_ddl\";
  return {kText, sizeof(kText) - 1};
}

std::string_view registryDdl() {
  static constexpr char kText[] = R\"krx_ddl(${registry_sql})krx_ddl\";
  return {kText, sizeof(kText) - 1};
}

}  // namespace krx::schema
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
