#!/bin/sh
# Compares two SQLite databases table by table, row for row, every column with its exact value (reals in
# full precision). Prints each table and whether it matches; exits 1 when any table differs.
# usage: compare_databases.sh A.db B.db
set -eu
[ $# -eq 2 ] || { echo "usage: $0 A.db B.db" >&2; exit 2; }
a=$1
b=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
tabelas=$(sqlite3 "$a" "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name")
for t in $tabelas; do
  n=$(sqlite3 "$a" "select count(*) from pragma_table_info('$t')")
  ordem=$(seq -s, 1 "$n")
  sqlite3 -cmd ".mode quote" "$a" "select * from \"$t\" order by $ordem" > "$dir/a"
  sqlite3 -cmd ".mode quote" "$b" "select * from \"$t\" order by $ordem" > "$dir/b"
  linhas=$(wc -l < "$dir/a")
  if cmp -s "$dir/a" "$dir/b"; then
    printf '%-32s %8d rows  same\n' "$t" "$linhas"
  else
    printf '%-32s %8d rows  DIFFERENT (%d lines differ)\n' "$t" "$linhas" "$(diff "$dir/a" "$dir/b" | grep -c '^[<>]')"
    status=1
  fi
done
exit $status
