#!/usr/bin/env bash
# Throughput and memory of the file server against nginx on the same machine
# and files.
#
#   bench/server/run.sh <build-dir> [seconds]
#
# <build-dir> should be configured with -DCMAKE_BUILD_TYPE=Release; the script
# builds the server_bench_driver target in it. Needs wrk and nginx on PATH.
# Environment: SERVER_PORT (default 18080), NGINX_PORT (18081),
# CONNECTIONS (64), THREADS (2), HUGE_MB (300), HUGE_CLIENTS (8).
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
huge_mb=${HUGE_MB:-300}
huge_clients=${HUGE_CLIENTS:-8}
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

# The served folder: a small index file as the app fetches it, a 1 MB script,
# and a file of several hundred megabytes (sparse: read from memory, not disk,
# by both servers alike).
mkdir -p "$work/site" "$work/nginx"
truncate -s "${huge_mb}M" "$work/site/huge.bin"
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
# Starts the peak over from the current size.
reset_peak_rss() { echo 5 >"/proc/$1/clear_refs"; }

# Prints the seconds that $huge_clients concurrent downloads of huge.bin take,
# all of them together; fails unless each got the whole file.
run_huge() {
  local port=$1 start end pids=()
  start=$(date +%s.%N)
  for _ in $(seq 1 "$huge_clients"); do
    curl -s -o /dev/null -w '%{size_download}\n' "http://127.0.0.1:$port/huge.bin" >>"$work/huge-sizes" &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f\n", e - s}'
}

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
  reset_peak_rss "$pid"
  result[$name,huge_idle]=$(peak_rss_kb "$pid")
  : >"$work/huge-sizes"
  result[$name,huge_time]=$(run_huge "$port")
  result[$name,huge_rss]=$(peak_rss_kb "$pid")
  result[$name,huge_short]=$(awk -v want=$((huge_mb * 1024 * 1024)) '$1 != want {n++} END {print n + 0}' "$work/huge-sizes")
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
printf '%s, %s cores, wrk -t%s -c%s -d%ss, small file %s bytes, big file 1 MiB, huge file %s MiB x %s clients\n\n' \
  "$(date -u +%Y-%m-%d)" "$(nproc)" "$threads" "$connections" "$seconds" "$small_size" "$huge_mb" "$huge_clients"
printf '| %-6s | %14s | %6s | %14s | %6s | %13s | %10s | %6s | %16s |\n' \
  server "small req/s" errors "1 MiB req/s" errors "peak RSS (MB)" "huge (s)" short "huge peak (MB)"
printf '|--------|----------------|--------|----------------|--------|---------------|------------|--------|------------------|\n'
for name in server nginx; do
  printf '| %-6s | %14s | %6s | %14s | %6s | %13.1f | %10s | %6s | %16.1f |\n' "$name" \
    "${result[$name,small_rate]}" "${result[$name,small_errors]}" \
    "${result[$name,big_rate]}" "${result[$name,big_errors]}" \
    "$(awk -v k="${result[$name,rss]}" 'BEGIN {print k / 1024}')" \
    "${result[$name,huge_time]}" "${result[$name,huge_short]}" \
    "$(awk -v k="${result[$name,huge_rss]}" 'BEGIN {print k / 1024}')"
done
awk -v a="${result[server,small_rate]}" -v b="${result[nginx,small_rate]}" \
    -v c="${result[server,big_rate]}" -v d="${result[nginx,big_rate]}" \
    -v e="${result[server,huge_time]}" -v f="${result[nginx,huge_time]}" \
    -v g="${result[server,huge_rss]}" -v h="${result[server,huge_idle]}" \
  'BEGIN { printf "\nserver/nginx: small %.2f, 1 MiB %.2f req/s; huge file time %.2f; server peak during the huge run %.1f MiB (%.1f MiB above its size before it)\n", a / b, c / d, e / f, g / 1024, (g - h) / 1024 }'
