#!/usr/bin/env bash
# Chooses the script pass's batch size: the floor (bench_floor, the build's
# bundler runs alone) with the script pass cut into batches of several sizes,
# timed and measured (the bundler service's peak memory) by harness.py.
#
#   bench/batch_size.sh <build-dir> [N] [rounds] [sizes...]
#
# Defaults: N = 500, 2 rounds, sizes 25 50 100 250 and "all" (one run).
# The project must have been generated (bench/run.sh does it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
n=${2:-500}
rounds=${3:-2}
shift $(($# < 3 ? $# : 3))
batch_sizes=("$@")
((${#batch_sizes[@]})) || batch_sizes=(25 50 100 250 all)
project="$root/bench/projects/n$n"
out="$root/bench/out"
mkdir -p "$out"
cmake --build "$build_dir" --target bench_floor >/dev/null
floor="$build_dir/src/bundler/bench_floor"
esbuild="$build_dir/libexec/quillmere-cli/esbuild"

plan="$out/batch-plan.json"
{
  echo "{\"sizes\": [{\"n\": $n, \"project\": \"$project\", \"rounds\": $rounds}], \"commands\": ["
  for i in "${!batch_sizes[@]}"; do
    size=${batch_sizes[$i]}
    ((i > 0)) && echo ','
    echo "{\"name\": \"$size\", \"argv\": [\"$floor\", \"$esbuild\", \"{project}\", \"${size/all/1000000}\"]}"
  done
  echo ']}'
} >"$plan"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/harness.py" "$plan" "$out/batch-results.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out/batch-results.json" <<'PY'
import json, sys
print("| batch size | median | min – max | peak RSS (esbuild) |")
print("|---:|---:|---:|---:|")
for r in json.load(open(sys.argv[1])):
    print(f"| {r['name']} | {r['median']:.2f} s | {r['min']:.2f} – {r['max']:.2f} s | {r['bundlerPeakKiB'] / 1024:.0f} MiB |")
PY
