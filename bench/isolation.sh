#!/usr/bin/env bash
# What a mistake and the whole-repository replacement cost: a clean cold
# `bundle` of a generated project against the floor (its two bundler runs
# alone), the same project with one broken source in the middle, and the disk
# space a build needs at its peak (the previous repository and the new one
# side by side). See bench/README.md.
#
#   bench/isolation.sh <build-dir> [N] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
n=${2:-500}
rounds=${3:-3}
program="$build_dir/bin/quillmere-cli"
floor=$(find "$build_dir" -name bench_floor -type f | head -1)
esbuild="$build_dir/libexec/quillmere-cli/esbuild"
"$root/scripts/bootstrap.sh" bench >/dev/null
out="$root/bench/out/isolation"
rm -rf "$out"
mkdir -p "$out"
python3 "$root/bench/generate.py" "$out/clean" "$n" >/dev/null
cp -a "$out/clean" "$out/broken"
middle=$(ls "$out/broken/src" | grep -v '^shared$' | sed -n "$((n / 2))p")
printf 'export const broken = {;\n' >>"$out/broken/src/$middle/main.ts"

# Median wall time of `rounds` runs of a command, in seconds.
median() {
  local times=()
  for ((i = 0; i < rounds; i++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}

clean=$(median "$program" bundle --cwd "$out/clean")
floor_time=$(median "$floor" "$esbuild" "$out/clean")
broken=$(median "$program" bundle --cwd "$out/broken")
repository=$(du -sk "$out/clean/bundles" | cut -f1)
# The peak: the previous repository and the new one side by side, just
# before the new one takes the other's place.
peak=0
"$program" bundle --cwd "$out/clean" >/dev/null 2>&1 &
build=$!
while kill -0 "$build" 2>/dev/null; do
  now=$( (du -sk "$out/clean/bundles" "$out/clean/.bundles.build" 2>/dev/null || true) | awk '{s += $1} END {print s + 0}')
  if ((now > peak)); then peak=$now; fi
  sleep 0.05
done
wait "$build" || true

echo "N = $n, median of $rounds runs"
printf 'clean cold bundle        %8.3f s\n' "$clean"
printf 'floor                    %8.3f s   clean / floor  = %.2f\n' "$floor_time" "$(echo "$clean / $floor_time" | bc -l)"
printf 'one broken source (%s) %8.3f s   broken / clean = %.2f\n' "$middle" "$broken" "$(echo "$broken / $clean" | bc -l)"
printf 'repository on disk       %8d KiB\n' "$repository"
printf 'peak during a build      %8d KiB   (%.2f repositories)\n' "$peak" "$(echo "$peak / $repository" | bc -l)"
