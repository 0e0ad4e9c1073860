#!/usr/bin/env bash
# Measures `serve` on the example project:
#  - save-to-answer: from a save of qmconfig.ts to the moment the server answers
#    a versioning.json that holds the change (includes the watcher's wait);
#  - rebuild: from an "r" on the console to the build's last log line, against
#    a cold `bundle` run of the same project in the same run.
# Usage: bench/serve/run.sh [build-dir] [rounds]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
rounds="${2:-15}"
program="$build/bin/quillmere-cli"

work="$(mktemp -d)"
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n "${serve_pid:-}" ]] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp -r "$root/examples/demo/src" "$root/examples/demo/package.json" "$work/"
ln -s "$root/examples/demo/node_modules" "$work/node_modules"
config="$work/src/MangaShelf/qmconfig.ts"

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1e6}'; }

if ss -ltn 2>/dev/null | grep -q ':8080 '; then
  echo "port 8080 is in use; stop whatever holds it first" >&2
  exit 1
fi

mkfifo "$work/console"
(cd "$work" && exec "$program" serve <"$work/console" 2>"$work/serve.log" >/dev/null) &
serve_pid=$!
exec 3>"$work/console"
until grep -q 'serve: r = restart; s = stop;' "$work/serve.log"; do sleep 0.05; done
until curl -sf -o /dev/null http://127.0.0.1:8080/versioning.json; do sleep 0.05; done

builds() { grep -c 'bundler: generated versioning file' "$work/serve.log" || true; }

save_times=()
for ((i = 1; i <= rounds; i++)); do
  sleep 0.4  # let the poller settle so each save is its own cycle
  marker="9.9.$i"
  start=$(now_ns)
  sed -i "s/version: \"[^\"]*\"/version: \"$marker\"/" "$config"
  until curl -sf http://127.0.0.1:8080/versioning.json | grep -q "\"$marker\""; do :; done
  save_times+=($(($(now_ns) - start)))
done

rebuild_times=()
for ((i = 1; i <= rounds; i++)); do
  before=$(builds)
  start=$(now_ns)
  echo r >&3
  until (($(builds) > before)); do :; done
  rebuild_times+=($(($(now_ns) - start)))
done

echo s >&3
wait "$serve_pid" || true
serve_pid=""

cold_times=()
for ((i = 1; i <= rounds; i++)); do
  start=$(now_ns)
  "$program" bundle --cwd "$work" >/dev/null 2>&1
  cold_times+=($(($(now_ns) - start)))
done

printf '%-42s %10s\n' "measure (median of $rounds, example project)" "ms"
printf '%-42s %10s\n' "save -> new versioning.json served" "$(printf '%s\n' "${save_times[@]}" | median)"
printf '%-42s %10s\n' "rebuild inside serve (\"r\" -> build done)" "$(printf '%s\n' "${rebuild_times[@]}" | median)"
printf '%-42s %10s\n' "cold bundle run (process start to end)" "$(printf '%s\n' "${cold_times[@]}" | median)"
