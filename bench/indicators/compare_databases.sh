#!/bin/sh
# Compares two SQLite databases table by table, row for row, every column with its exact value (reals in
# full precision). Prints each table and whether it matches; exits 1 when any table differs.
# --ignore TABLE.COLUMN leaves a column out (a generated row code, which differs from run to run); the rows
# are then compared by their other columns.
# usage: compare_databases.sh [--ignore TABLE.COLUMN]... A.db B.db
set -eu
ignorar=" "
while [ $# -gt 2 ] && [ "$1" = "--ignore" ]; do
  ignorar="$ignorar$(echo "$2" | tr '[:lower:]' '[:upper:]') "
  shift 2
done
[ $# -eq 2 ] || { echo "usage: $0 [--ignore TABLE.COLUMN]... A.db B.db" >&2; exit 2; }
a=$1
b=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
tabelas=$(sqlite3 "$a" "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name")
for t in $tabelas; do
  colunas=""
  for c in $(sqlite3 "$a" "select name from pragma_table_info('$t') order by cid"); do
    case "$ignorar" in
      *" $(echo "$t.$c" | tr '[:lower:]' '[:upper:]') "*) continue ;;
    esac
    colunas="${colunas:+$colunas, }\"$c\""
  done
  sqlite3 -cmd ".mode quote" "$a" "select $colunas from \"$t\" order by $colunas" > "$dir/a"
  sqlite3 -cmd ".mode quote" "$b" "select $colunas from \"$t\" order by $colunas" > "$dir/b"
  linhas=$(wc -l < "$dir/a")
  if cmp -s "$dir/a" "$dir/b"; then
    printf '%-32s %8d rows  same\n' "$t" "$linhas"
  else
    printf '%-32s %8d rows  DIFFERENT (%d lines differ)\n' "$t" "$linhas" "$(diff "$dir/a" "$dir/b" | grep -c '^[<>]')"
    status=1
  fi
done
exit $status
