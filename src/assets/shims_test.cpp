// The shim module: what the build embeds, and how it behaves once bundled.
// The behaviour checks bundle a small entry with esbuild and run it with Node.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "process.h"

namespace assets {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kPackageIndex = std::string(QM_NODE_MODULES) + "/buffer/index.js";

// Runs the transformation script on `input` (a file) into `output`.
RunResult MakeShims(const std::string& input, const std::string& output) {
  // The result goes back unjudged, since one caller expects success and another expects a refusal
  // to show in the exit status and the error text.
  return Run(QM_NODE, {QM_MAKE_SHIMS, input, output});
}

// A folder with the embedded shim module, an entry script and node_modules,
// bundled with the given extra flags and run with Node; returns Node's output.
std::string BundleAndRun(const std::string& entry, const std::vector<std::string>& flags = {}) {
  TempDir dir;
  // The entry sees the embedded text rather than the built file, so the behaviour checks cover
  // what the program itself would write out.
  dir.Write("shims.js", std::string(ShimsJS()));
  dir.Write("entry.js", entry);
  // Written on every run, but it acts only when the entry imports it. It has to be a module of its
  // own: imports are evaluated before the importing script's body, so a delete in the entry itself
  // would come after the shim had loaded.
  dir.Write("strip-globals.js",
            "for (const name of ['Blob', 'File', 'atob', 'btoa']) delete globalThis[name]\n");
  // The shim still requires base64-js and ieee754, and esbuild finds them by looking for a
  // node_modules folder beside the importing file.
  fs::create_directory_symlink(QM_NODE_MODULES, fs::path(dir.path()) / "node_modules");

  // Both child processes run inside the folder, which is what makes the relative names entry.js,
  // out.js and ./shims.js resolve.
  testsupport::RunOptions in_dir;
  in_dir.cwd = dir.path();
  // At log level warning a clean esbuild run prints nothing, so the check for empty error output
  // below amounts to a check for no warnings.
  std::vector<std::string> args = {"entry.js",           "--bundle",         "--format=iife",
                                   "--platform=browser", "--outfile=out.js", "--log-level=warning"};
  args.insert(args.end(), flags.begin(), flags.end());
  RunResult bundled = Run(QM_ESBUILD_BINARY, args, in_dir);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
  // cannot stand in a function that returns a string.
  EXPECT_EQ(bundled.status, 0) << bundled.err;
  EXPECT_EQ(bundled.err, "") << "the module should bundle without warnings";

  RunResult ran = Run(QM_NODE, {"out.js"}, in_dir);
  EXPECT_EQ(ran.status, 0) << ran.err;
  // Node's output keeps the newline console.log adds, so the expected texts in the tests end in
  // one.
  return ran.out;
}

TEST(ShimsTest, EmbeddedFilesAreTheBuiltOnes) {
  EXPECT_EQ(ShimsJS(), ReadFile(QM_SHIMS_JS));
  EXPECT_EQ(HomepageHTML(), ReadFile(QM_HOMEPAGE_HTML));
}

TEST(ShimsTest, TransformationIsRepeatable) {
  TempDir dir;
  const std::string out = dir.path() + "/shims.js";
  RunResult result = MakeShims(kPackageIndex, out);
  ASSERT_EQ(result.status, 0) << result.err;
  // A fresh run must match the embedded text byte for byte, so the script's output may not depend
  // on the time or on the folder it writes to.
  EXPECT_EQ(ReadFile(out), ShimsJS());
}

TEST(ShimsTest, TextHasTheModuleShape) {
  const std::string text(ShimsJS());
  // The bytes are read as unsigned char because a plain char may be signed, and a byte such as
  // 0xC2 would then be negative and pass the comparison.
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the module must be plain ASCII";
  EXPECT_NE(text.back(), '\n');

  // Licence comment, then the linter comment, then the directive, then the requires.
  EXPECT_EQ(text.rfind("/*!", 0), 0u);
  // The find calls give offsets, and comparing them checks the order. A missing linter comment or
  // directive gives npos, the largest size_t, which then fails as the left side of the next
  // comparison.
  const size_t licence = text.find("@license  MIT");
  const size_t linter = text.find("*/\n/* eslint-disable no-proto */\n");
  const size_t strict = text.find("\n'use strict'\n");
  const size_t base64 = text.find("require('base64-js')");
  const size_t ieee754 = text.find("require('ieee754')");
  ASSERT_NE(licence, std::string::npos);
  EXPECT_LT(licence, linter);
  EXPECT_LT(linter, strict);
  EXPECT_LT(strict, base64);
  EXPECT_NE(ieee754, std::string::npos);

  // The functions carry an underscore because a module cannot declare both a function Buffer and
  // an exported const Buffer; the exports below bind the public names to the renamed functions.
  EXPECT_NE(text.find("function _Buffer ("), std::string::npos);
  EXPECT_NE(text.find("function _SlowBuffer ("), std::string::npos);
  EXPECT_NE(text.find("export const Buffer = _Buffer\n"), std::string::npos);
  EXPECT_NE(text.find("export const SlowBuffer = _SlowBuffer\n"), std::string::npos);
  EXPECT_EQ(text.find("exports."), std::string::npos) << "a CommonJS export is left";
  EXPECT_EQ(text.find("function Buffer ("), std::string::npos);
  // Texts inside strings keep the package's own wording.
  EXPECT_NE(text.find("'<Buffer '"), std::string::npos);
}

TEST(ShimsTest, ExportsAndBehaviourOnceBundled) {
  // The entry prints one JSON line, compared as a whole. The bytes 00 00 c0 3f read as a
  // little-endian float are 0x3fc00000, which is 1.5. The 51-byte buffer is one over
  // INSPECT_MAX_BYTES, so its inspect text is cut with dots, while the one of exactly 50 bytes is
  // not. A global the host lacks still counts as equal, since both sides are undefined.
  const std::string out = BundleAndRun(R"(
import * as shim from './shims.js'
const { Buffer } = shim
const long = Buffer.alloc(51, 0xab)
console.log(JSON.stringify({
  names: Object.keys(shim).sort(),
  INSPECT_MAX_BYTES: shim.INSPECT_MAX_BYTES,
  kMaxLength: shim.kMaxLength,
  kStringMaxLength: shim.kStringMaxLength,
  constants: shim.constants,
  base64: Buffer.from('hi').toString('base64'),
  fromBase64: Buffer.from('aGk=', 'base64').toString(),
  float: Buffer.from([0, 0, 0xc0, 0x3f]).readFloatLE(0),
  isBuffer: Buffer.isBuffer(shim.SlowBuffer(2)),
  short: Buffer.from([1, 2, 255]).inspect(),
  long: long.inspect(),
  fifty: Buffer.alloc(50, 1).inspect().includes('...'),
  // The host's own objects. Node 18 (Debian 12's) has no global File, so
  // only the others must be there on every Node.
  globals: ['Blob', 'File', 'atob', 'btoa'].map((n) => shim[n] === globalThis[n]),
  defined: ['Blob', 'atob', 'btoa'].map((n) => shim[n] !== undefined),
}))
)");
  // Fifty pairs with single spaces between them; the first has no leading space because the text
  // before it, "<Buffer ", already ends in one.
  const std::string fifty_ab = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += i ? " ab" : "ab";
    return s;
  }();
  EXPECT_EQ(out,
            "{\"names\":[\"Blob\",\"Buffer\",\"File\",\"INSPECT_MAX_BYTES\",\"SlowBuffer\","
            "\"atob\",\"btoa\",\"constants\",\"kMaxLength\",\"kStringMaxLength\"],"
            "\"INSPECT_MAX_BYTES\":50,\"kMaxLength\":2147483647,\"kStringMaxLength\":268435440,"
            "\"constants\":{\"MAX_LENGTH\":2147483647,\"MAX_STRING_LENGTH\":268435440},"
            "\"base64\":\"aGk=\",\"fromBase64\":\"hi\",\"float\":1.5,\"isBuffer\":true,"
            "\"short\":\"<Buffer 01 02 ff>\",\"long\":\"<Buffer " +
                fifty_ab +
                " ... >\",\"fifty\":false,\"globals\":[true,true,true,true],"
                "\"defined\":[true,true,true]}\n");
}

// The shim must load where the host has none of the web globals, and pass on
// undefined for them.
TEST(ShimsTest, MissingWebGlobalsBecomeUndefined) {
  // The order of the imports matters: strip-globals.js is evaluated first, so the names are
  // already gone when the shim loads. The hex 6f6b is "ok", which shows Buffer works without them.
  const std::string out = BundleAndRun(R"(
import './strip-globals.js'
import { Blob, File, atob, btoa, Buffer } from './shims.js'
console.log(JSON.stringify([Blob, File, atob, btoa].map((v) => v === undefined)),
            Buffer.from('ok').toString('hex'))
)");
  EXPECT_EQ(out, "[true,true,true,true] 6f6b\n");
}

// The way builds use the module: injected, so free names in a script refer to it.
TEST(ShimsTest, InjectedNamesResolveToTheModule) {
  // The entry imports nothing. Node has a Buffer of its own, so that name alone would prove
  // little; INSPECT_MAX_BYTES and constants are no globals of Node and would throw unless the
  // injected module supplied them.
  const std::string out = BundleAndRun(
      "console.log(Buffer.from('hi').toString('base64'), INSPECT_MAX_BYTES, "
      "constants.MAX_STRING_LENGTH)\n",
      {"--inject:./shims.js"});
  EXPECT_EQ(out, "aGk= 50 268435440\n");
}

// A package text of an unexpected shape stops the transformation with a reason.
TEST(ShimsTest, UnexpectedPackageShapesAreRefused) {
  // The first occurrence of `from` in the package text is replaced by `to`, and `reason` is a
  // piece of the error message the script must then print.
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    std::string reason;
  };
  // Each case spoils one spot of an otherwise good package text, so a refusal can be traced to
  // that change. The _Buffer case clashes with the name the script gives the renamed function.
  const std::vector<Case> cases = {
      {"extra export", "exports.INSPECT_MAX_BYTES = 50\n",
       "exports.INSPECT_MAX_BYTES = 50\nexports.extra = 1\n", "exports Buffer, SlowBuffer"},
      {"no SlowBuffer function", "function SlowBuffer (", "function SlowBuf (",
       "no top-level function SlowBuffer"},
      {"other dependency", "require('ieee754')", "require('ieee754-next')", "requires"},
      {"no licence comment", "@license  MIT", "@license  ISC", "MIT licence"},
      {"export assigned later", "const max = exports.INSPECT_MAX_BYTES",
       "exports.INSPECT_MAX_BYTES = 8", "outside a top-level statement"},
      {"name already taken", "const K_MAX_LENGTH", "const _Buffer = 0\nconst K_MAX_LENGTH",
       "already uses the name _Buffer"},
      {"module.exports", "exports.Buffer = Buffer", "module.exports.Buffer = Buffer", "module"},
      {"non-ASCII text", "for the browser.", "for the browser\xc2\xb7", "non-ASCII"},
  };
  const std::string original = ReadFile(kPackageIndex);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = original;
    const size_t at = text.find(c.from);
    // If the package no longer contains the text to be changed, the test stops here; replacing at
    // npos would throw instead of telling which case is stale.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    TempDir dir;
    dir.Write("index.js", text);
    RunResult result = MakeShims(dir.path() + "/index.js", dir.path() + "/shims.js");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot recast"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    // A refusal must leave no output at all, so a later step cannot pick up a partial module.
    EXPECT_FALSE(dir.Exists("shims.js"));
  }
}

}  // namespace
}  // namespace assets
