#!/usr/bin/env bash
# Throughput of the file server against nginx on the same machine and files.
#
#   bench/server/run.sh <build-dir> [seconds]
#
# <build-dir> should be configured with -DCMAKE_BUILD_TYPE=Release; the script
# builds the server_bench_driver target in it. Needs wrk and nginx on PATH.
# Environment: SERVER_PORT (default 18080), NGINX_PORT (18081),
# CONNECTIONS (64), THREADS (2).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build-dir> [seconds]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=${2:-20}
server_port=${SERVER_PORT:-18080}
nginx_port=${NGINX_PORT:-18081}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake --build "$build_dir" --target server_bench_driver >/dev/null
driver="$build_dir/src/server/server_bench_driver"

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The served folder: a small index file as the app fetches it, and a 1 MB script.
mkdir -p "$work/site" "$work/nginx"
python3 - "$work/site" <<'PY'
import json, sys
site = sys.argv[1]
sources = [{"id": f"Source{i}", "name": f"Source {i}", "version": "1.0.0"} for i in range(6)]
with open(f"{site}/versioning.json", "w") as f:
    json.dump({"builtWith": {"cli": "bench"}, "repository": {"name": "bench"},
               "buildTime": "2026-01-01T00:00:00Z", "sources": sources}, f, separators=(",", ":"))
with open(f"{site}/big.js", "w") as f:
    line = "var x = 'abcdefghijklmnopqrstuvwxyz0123456789';\n"
    f.write((line * (1024 * 1024 // len(line) + 1))[:1024 * 1024])
PY

cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
  }
}
CONF

wait_for_port() {
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/versioning.json"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  exit 1
}

peak_rss_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

# Prints "requests/s errors" for one wrk run.
run_wrk() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")
  local rate errors
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(/,/, ""); s += $4 + $6 + $8 + $10} /Non-2xx/ {s += $5} END {print s + 0}' <<<"$out")
  echo "$rate $errors"
}

declare -A result
measure() {  # name port pid
  local name=$1 port=$2 pid=$3
  read -r result[$name,small_rate] result[$name,small_errors] < <(run_wrk "http://127.0.0.1:$port/versioning.json")
  read -r result[$name,big_rate] result[$name,big_errors] < <(run_wrk "http://127.0.0.1:$port/big.js")
  result[$name,rss]=$(peak_rss_kb "$pid")
}

# The server logs one line per request; the log goes to /dev/null here, as
# nginx's access log is off.
"$driver" "$work/site" "$server_port" </dev/null >/dev/null 2>&1 &
server_pid=$!
wait_for_port "$server_port"
measure server "$server_port" "$server_pid"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_for_port "$nginx_port"
measure nginx "$nginx_port" "$nginx_pid"
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""

small_size=$(stat -c %s "$work/site/versioning.json")
printf '%s, %s cores, wrk -t%s -c%s -d%ss, small file %s bytes, big file 1 MiB\n\n' \
  "$(date -u +%Y-%m-%d)" "$(nproc)" "$threads" "$connections" "$seconds" "$small_size"
printf '| %-6s | %14s | %6s | %14s | %6s | %13s |\n' \
  server "small req/s" errors "1 MiB req/s" errors "peak RSS (MB)"
printf '|--------|----------------|--------|----------------|--------|---------------|\n'
for name in server nginx; do
  printf '| %-6s | %14s | %6s | %14s | %6s | %13.1f |\n' "$name" \
    "${result[$name,small_rate]}" "${result[$name,small_errors]}" \
    "${result[$name,big_rate]}" "${result[$name,big_errors]}" \
    "$(awk -v k="${result[$name,rss]}" 'BEGIN {print k / 1024}')"
done
awk -v a="${result[server,small_rate]}" -v b="${result[nginx,small_rate]}" \
    -v c="${result[server,big_rate]}" -v d="${result[nginx,big_rate]}" \
  'BEGIN { printf "\nserver/nginx: small %.2f, 1 MiB %.2f\n", a / b, c / d }'
