#!/usr/bin/env bash
# Cost of the operations view: size and time of the status page and of a /metrics scrape, and the server's
# CPU milliseconds per request, with N demo databases (default 2 and 100, scale small).
#   bench/monitor/monitor_bench.sh [BUILD_DIR] [N...]
# The server runs without a broker (its messaging clients keep retrying in the background, which the start
# allows), so what is measured is the endpoint and the engines' idle cost, not messaging.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(2 100)
bin="$(pwd)/$build/bin"

cpu_ms() {  # CPU time of every thread of a process so far, in ms (scheduler statistics, ns resolution)
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.3f", s / 1e6 }'
}
endpoint_ms() {  # CPU time of the endpoint's own threads ("krx-monitor") so far, in ms
  local t s=0
  for t in /proc/"$1"/task/*; do
    [ "$(cat "$t/comm" 2>/dev/null)" = krx-monitor ] && s=$(echo "$s + $(cut -d' ' -f1 "$t/schedstat")" | bc)
  done
  echo "$s / 1000000" | bc -l
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

for n in "${counts[@]}"; do
  dir=$(mktemp -d)
  trap 'kill "${server:-0}" 2>/dev/null || true; rm -rf "$dir"' EXIT
  "$bin/krx-demo-data" --out "$dir/dados" --databases "$n" --scale small --seed 7 >/dev/null
  mkdir -p "$dir/bin"
  ln "$bin/KRXProcessamentoServer" "$dir/bin/" 2>/dev/null || cp "$bin/KRXProcessamentoServer" "$dir/bin/"
  port=$(free_port)
  printf '[BancoSql]\nDriverName=SQLite\nDataBase=%s\n\n[Mensageria]\nEndereco=127.0.0.1\nPorta=%s\n\n[Monitoramento]\nPorta=%s\n' \
    "$dir/dados/registry.db" "$(free_port)" "$port" >"$dir/bin/KRXProcessamentoServer.ini"
  "$dir/bin/KRXProcessamentoServer" >"$dir/server.out" 2>&1 &
  server=$!
  url="http://127.0.0.1:$port"
  for _ in $(seq 1 600); do
    served=$(curl -s "$url/metrics" | grep -c '^krx_database_served{.*} 1$' || true)
    [ "${served:-0}" -ge "$n" ] && break
    sleep 1
  done
  sleep 2
  echo "== $n databases (scale small), $served served"
  i0=$(cpu_ms "$server"); sleep 2; idle=$(echo "($(cpu_ms "$server") - $i0) / 2" | bc -l)
  printf 'idle server: %.1f ms CPU per second\n' "$idle"
  for path in / /metrics; do
    # Cold: the figures of every database are read (their 5 s cache has expired); warm: from the cache.
    for kind in cold warm; do
      [ "$kind" = cold ] && sleep 6
      c0=$(cpu_ms "$server"); e0=$(endpoint_ms "$server")
      out=$(curl -s -o "$dir/body" -w '%{size_download} %{time_total}' "$url$path")
      c1=$(cpu_ms "$server"); e1=$(endpoint_ms "$server")
      read -r size secs <<<"$out"
      ms=$(echo "$secs * 1000" | bc -l)
      printf '%-9s %-5s %8d bytes (goal < 1048576)  %7.1f ms wall  endpoint CPU %7.1f ms  whole server %7.1f ms\n' \
        "$path" "$kind" "$size" "$ms" "$(echo "$e1 - $e0" | bc -l)" "$(echo "$c1 - $c0" | bc -l)"
    done
  done
  kill "$server"
  wait "$server" 2>/dev/null || true
  rm -rf "$dir" 2>/dev/null || true
  trap - EXIT
done
