#!/usr/bin/env bash
# What a user without quillmere-cli would write with the esbuild command line
# and `node -e` to build the same repository folder.
#
#   bench/reference/build.sh <absolute project dir> <assets dir>
#
# <assets dir> holds shims.js and index.html, copied from one of our builds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
esbuild="$here/../../node_modules/.bin/esbuild"
base=$1
assets=$2
cd "$base"

# Sources: folders of src with both files, in byte order of their names.
export LC_ALL=C
ids=()
for dir in src/*/; do
  id=$(basename "$dir")
  [[ -e "src/$id/qmconfig.ts" && -e "src/$id/main.ts" ]] && ids+=("$id")
done

rm -rf bundles
mkdir bundles
cp "$assets/shims.js" bundles/shims.js

scripts=()
configs=()
for id in "${ids[@]}"; do
  scripts+=("$id/index=src/$id/main.ts")
  configs+=("$id/qmconfig=src/$id/qmconfig.ts")
done

"$esbuild" "${scripts[@]}" --bundle --format=iife --global-name=source \
  --outdir=bundles --inject:bundles/shims.js --log-level=error || true

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "${configs[@]}" --bundle --format=iife --global-name=global \
  --target=es2020 --platform=browser --outdir="$tmp" --log-level=silent || true

# Each configuration runs in a fresh context; info.json and versioning.json are
# written here, and the ids that produced metadata come back on standard output.
evaluate='
"use strict";
const fs = require("fs"), vm = require("vm");
const [tmp, out, ...ids] = process.argv.slice(1);
const canonical = (v) => Array.isArray(v) ? v.map(canonical)
  : v !== null && typeof v === "object"
    ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
    : v;
const sources = [], done = [];
for (const id of ids) {
  let script;
  try { script = fs.readFileSync(`${tmp}/${id}/qmconfig.js`, "utf8"); } catch { continue; }
  let text;
  try {
    const context = vm.createContext();
    const stringify = vm.runInContext("JSON.stringify", context);
    vm.runInContext(script, context, { filename: "" });
    const value = context.global == null ? undefined : Object(context.global).default;
    if (value == null) throw new Error("no default export");
    const metadata = Object(value);
    try { metadata.id = id; } catch {}
    text = stringify(metadata) ?? "null";
  } catch (e) {
    process.stderr.write(`1 err: ${e}\n`);
    continue;
  }
  sources.push(JSON.parse(text));
  try { fs.writeFileSync(`${out}/${id}/info.json`, text, { mode: 0o644 }); } catch {}
  done.push(id);
}
const index = {
  builtWith: { toolchain: "", types: "" },
  repository: { name: "Quillmere Extension Repository", description: "" },
  buildTime: Math.floor(Date.now() / 1000),
  sources: sources.map(canonical),
};
fs.writeFileSync(`${out}/versioning.json`, JSON.stringify(index).replace(/[<>&\u2028\u2029]/g,
  (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")), { mode: 0o644 });
console.log(done.join("\n"));
'
mapfile -t done < <(node -e "$evaluate" "$tmp" bundles "${ids[@]}")

statics=()
for id in "${done[@]}"; do
  [[ -n "$id" && -d "src/$id/static" ]] && statics+=("$id/static")
done
if ((${#statics[@]})); then
  (cd src && cp -r --parents "${statics[@]}" ../bundles/)
fi
cp "$assets/index.html" bundles/index.html
