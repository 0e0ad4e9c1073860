#!/usr/bin/env node
// What a user without quillmere-cli would write with esbuild's JavaScript API
// and node:vm to build the same repository folder.
//
//   node bench/reference/build.js <absolute project dir> <assets dir>
//
// <assets dir> holds shims.js and index.html, copied from one of our builds.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const esbuild = require(path.join(__dirname, "..", "..", "node_modules", "esbuild"));

function listSources(srcDir) {
  const names = fs.readdirSync(srcDir).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return names.filter(
    (name) =>
      !name.startsWith(".") &&
      fs.existsSync(path.join(srcDir, name, "qmconfig.ts")) &&
      fs.existsSync(path.join(srcDir, name, "main.ts")),
  );
}

// versioning.json: compact, object keys sorted, and the characters that are
// unsafe inside HTML escaped.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === "object") {
    const out = {};
    for (const key of Object.keys(value).sort()) out[key] = canonical(value[key]);
    return out;
  }
  return value;
}

function encodeIndex(sources) {
  const index = {
    builtWith: { toolchain: "", types: "" },
    repository: { name: "Quillmere Extension Repository", description: "" },
    buildTime: Math.floor(Date.now() / 1000),
    sources: sources.map(canonical),
  };
  return JSON.stringify(index).replace(
    /[<>&\u2028\u2029]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
  );
}

function evaluate(script, id) {
  const context = vm.createContext();
  const stringify = vm.runInContext("JSON.stringify", context);
  vm.runInContext(script, context, { filename: "" });
  const exported = context.global;
  if (exported == null) throw new Error("the module exported nothing");
  const value = Object(exported).default;
  if (value == null) throw new Error("no default export");
  const metadata = Object(value);
  try {
    metadata.id = id;
  } catch {
    // A frozen object keeps what it has.
  }
  const text = stringify(metadata);
  return text === undefined ? "null" : text;
}

async function main() {
  const [baseDir, assetsDir] = process.argv.slice(2);
  const srcDir = path.join(baseDir, "src");
  const outDir = path.join(baseDir, "bundles");
  const ids = listSources(srcDir);

  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir);
  fs.copyFileSync(path.join(assetsDir, "shims.js"), path.join(outDir, "shims.js"));

  try {
    await esbuild.build({
      absWorkingDir: baseDir,
      entryPoints: ids.map((id) => ({ in: path.join(srcDir, id, "main.ts"), out: `${id}/index` })),
      bundle: true,
      format: "iife",
      globalName: "source",
      outdir: outDir,
      inject: [path.join(outDir, "shims.js")],
      logLevel: "silent",
    });
  } catch (e) {
    for (const error of e.errors ?? [e]) console.error(error.text ?? String(error));
  }

  let outputs = [];
  try {
    const result = await esbuild.build({
      absWorkingDir: baseDir,
      entryPoints: ids.map((id) => ({ in: path.join(srcDir, id, "qmconfig.ts"), out: `${id}/qmconfig` })),
      bundle: true,
      format: "iife",
      globalName: "global",
      target: "es2020",
      platform: "browser",
      outdir: outDir,
      write: false,
      logLevel: "silent",
    });
    outputs = result.outputFiles;
  } catch {
    // A configuration module that doesn't build leaves every source without metadata.
  }
  const scripts = new Map(outputs.map((file) => [file.path, file.text]));

  const sources = [];
  for (const id of ids) {
    const script = scripts.get(path.join(outDir, id, "qmconfig.js"));
    if (script === undefined) continue;
    let text;
    try {
      text = evaluate(script, id);
    } catch (e) {
      console.log(`1 err: ${e}`);
      continue;
    }
    sources.push(JSON.parse(text));
    try {
      fs.writeFileSync(path.join(outDir, id, "info.json"), text, { mode: 0o644 });
    } catch {
      // No output folder for this source: it stays listed all the same.
    }
    const staticDir = path.join(srcDir, id, "static");
    if (fs.existsSync(staticDir)) {
      fs.cpSync(staticDir, path.join(outDir, id, "static"), { recursive: true, force: false });
    }
  }

  fs.writeFileSync(path.join(outDir, "versioning.json"), encodeIndex(sources), { mode: 0o644 });
  fs.copyFileSync(path.join(assetsDir, "index.html"), path.join(outDir, "index.html"));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
