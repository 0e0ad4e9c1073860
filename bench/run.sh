#!/usr/bin/env bash
# Build benchmarks: `quillmere-cli bundle` against the floor (its two bundler
# runs alone) and against what a user would write instead (a Node.js script on
# esbuild's API, a shell script on esbuild's command line), on generated
# projects of 10, 100 and 500 sources. See bench/README.md.
#
#   bench/run.sh <build-dir>
#
# <build-dir> should be configured with -DCMAKE_BUILD_TYPE=Release.
# Environment: BENCH_SIZES (default "10 100 500") and BENCH_ROUNDS (timed
# rounds per size, default "15 7 5"); BENCH_LARGE_SIZES (default
# "1000 2000 10000", ours alone: the references need tens of GiB at 10,000)
# and BENCH_LARGE_ROUNDS (default "2 2 1"); BENCH_REBUILD_SIZES for serve's
# rebuilds (default "100 500"); BENCH_REBUILD_STEPS, the length of the
# random-edit check of rebuilds against cold builds (default 150);
# BENCH_SAVE_SIZES for serve's save to served (default "10 100 500"). An
# empty list skips that part.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
build_dir=$(cd "$1" && pwd)
read -r -a sizes <<<"${BENCH_SIZES:-10 100 500}"
read -r -a rounds <<<"${BENCH_ROUNDS:-15 7 5}"
read -r -a large_sizes <<<"${BENCH_LARGE_SIZES-1000 2000 10000}"
read -r -a large_rounds <<<"${BENCH_LARGE_ROUNDS-2 2 1}"
read -r -a rebuild_sizes <<<"${BENCH_REBUILD_SIZES-100 500}"
rebuild_steps=${BENCH_REBUILD_STEPS-150}
read -r -a save_sizes <<<"${BENCH_SAVE_SIZES-10 100 500}"
if ((${#rounds[@]} != ${#sizes[@]})); then
  echo "run.sh: BENCH_ROUNDS needs one count per size in BENCH_SIZES" >&2
  exit 2
fi
out="$bench/out"
mkdir -p "$out"

# The generated projects' npm packages (pinned by bench/package-lock.json).
"$root/scripts/bootstrap.sh" bench

cmake --build "$build_dir" --target quillmere-cli bench_floor >/dev/null
program="$build_dir/bin/quillmere-cli"
floor="$build_dir/src/bundler/bench_floor"
esbuild="$build_dir/libexec/quillmere-cli/esbuild"

# Projects are made again only when the generator changed.
stamp=$(sha256sum "$bench/generate.py" | cut -d' ' -f1)
for n in "${sizes[@]}" "${large_sizes[@]}" "${rebuild_sizes[@]}" "${save_sizes[@]}"; do
  project="$bench/projects/n$n"
  if [[ "$(cat "$project/.generator" 2>/dev/null)" != "$stamp" ]]; then
    echo "run.sh: generating a project of $n sources" >&2
    python3 "$bench/generate.py" "$project" "$n"
    echo "$stamp" >"$project/.generator"
  fi
done

# The references write the shim module and landing page that our build
# writes, as a user would copy them from one of our builds.
"$program" bundle --cwd "$bench/projects/n${sizes[0]}" >/dev/null 2>&1
mkdir -p "$out/assets"
cp "$bench/projects/n${sizes[0]}/bundles/shims.js" "$bench/projects/n${sizes[0]}/bundles/index.html" "$out/assets/"

# Every implementation must build the same folder as ours.
for n in "${sizes[@]}"; do
  project="$bench/projects/n$n"
  rm -rf "$out/expected"
  "$program" bundle --cwd "$project" >/dev/null 2>&1
  mv "$project/bundles" "$out/expected"
  for reference in "node $bench/reference/build.js" "bash $bench/reference/build.sh"; do
    $reference "$project" "$out/assets" >/dev/null 2>&1
    echo -n "run.sh: N=$n, ${reference##*/} against ours: " >&2
    python3 "$bench/compare.py" "$out/expected" "$project/bundles" >&2
  done
  rm -rf "$out/expected"
done

plan="$out/plan.json"
{
  echo '{"sizes": ['
  for i in "${!sizes[@]}"; do
    ((i > 0)) && echo ','
    echo "{\"n\": ${sizes[$i]}, \"project\": \"$bench/projects/n${sizes[$i]}\", \"rounds\": ${rounds[$i]}}"
  done
  echo '], "commands": ['
  echo "{\"name\": \"ours\", \"argv\": [\"$program\", \"bundle\", \"--cwd\", \"{project}\"]},"
  echo "{\"name\": \"floor\", \"argv\": [\"$floor\", \"$esbuild\", \"{project}\"]},"
  echo "{\"name\": \"node\", \"argv\": [\"node\", \"$bench/reference/build.js\", \"{project}\", \"$out/assets\"]},"
  echo "{\"name\": \"cli\", \"argv\": [\"bash\", \"$bench/reference/build.sh\", \"{project}\", \"$out/assets\"]}"
  echo ']}'
} >"$plan"

{
  echo "$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB memory"
  echo "$(uname -sr), $(df -T "$bench" | awk 'NR == 2 {print $2}') file system"
  echo "esbuild $("$esbuild" --version), node $(node --version), $(c++ --version | head -1)"
  echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

python3 "$bench/harness.py" "$plan" "$out/results.json"
python3 "$bench/report.py" "$out/results.json" "$out/machine.txt" | tee "$out/results.md"

# Larger projects, ours alone: time and both peaks.
if ((${#large_sizes[@]})); then
  {
    echo '{"sizes": ['
    for i in "${!large_sizes[@]}"; do
      ((i > 0)) && echo ','
      echo "{\"n\": ${large_sizes[$i]}, \"project\": \"$bench/projects/n${large_sizes[$i]}\", \"rounds\": ${large_rounds[$i]:-1}}"
    done
    echo '], "commands": ['
    echo "{\"name\": \"ours\", \"argv\": [\"$program\", \"bundle\", \"--cwd\", \"{project}\"]}"
    echo ']}'
  } >"$out/large-plan.json"
  {
    echo
    echo "## Large projects (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
    echo
    python3 "$bench/harness.py" "$out/large-plan.json" "$out/large-results.json"
    python3 "$bench/large.py" "$out/large-results.json"
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  } | tee -a "$out/results.md"
fi

# Rebuilds inside serve against a cold build (port 8080 must be free).
if ((${#rebuild_sizes[@]})); then
  {
    echo
    echo "## Rebuilds inside serve"
    echo
    python3 "$bench/serve/rebuild.py" "$build_dir" "${rebuild_sizes[@]}"
  } | tee -a "$out/results.md"
fi

# Save to served: from a save to the server's new index.js (port 8080 must be free).
if ((${#save_sizes[@]})); then
  {
    echo
    echo "## Save to served"
    echo
    python3 "$bench/serve/save_to_served.py" "$build_dir" "${save_sizes[@]}"
  } | tee -a "$out/results.md"
fi

# The long random-edit check: every rebuild's output against a cold build.
if [[ -n "$rebuild_steps" && "$rebuild_steps" != 0 ]]; then
  cmake --build "$build_dir" --target serve_tests >/dev/null
  echo "run.sh: $rebuild_steps random edits, each rebuild against a cold build" >&2
  QM_REBUILD_STEPS="$rebuild_steps" "$build_dir/tests/serve_tests" \
    --gtest_filter='Rebuild.RandomEditsGiveWhatAColdBuildGives' >"$out/rebuild-check.log" 2>&1 &&
    echo "run.sh: rebuild check passed ($rebuild_steps steps)" | tee -a "$out/results.md" ||
    { echo "run.sh: rebuild check FAILED; see $out/rebuild-check.log" | tee -a "$out/results.md"; exit 1; }
fi
echo >&2
echo "run.sh: the report is in $out/results.md (copy it into bench/RESULTS.md to keep it)" >&2
