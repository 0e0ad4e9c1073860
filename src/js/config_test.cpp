/*
 * Checks EvaluateConfig against one table of scripts in two ways. The parametrised test runs each
 * row in this process and compares the outcome, the text and the place with what the row expects.
 * The second test hands the rows not marked as differing to a single Node process, which evaluates
 * them by the same steps, so that the expectations themselves are checked against another engine.
 * Scripts, ids and metadata texts travel between the two processes as hex, one line per row, and
 * answers are matched to rows by position alone. Both tests read the same table, so a new row gets
 * both checks unless it opts out.
 */
#include "js/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace js {
namespace {

// What the bundler emits for a configuration module with an import, a named
// export and a default export (esbuild --bundle --format=iife
// --global-name=global --target=es2020): the default export is reached
// through a getter of the module's export object.
constexpr const char* kBundledConfig = R"JS(var global = (() => {
  var __defProp = Object.defineProperty;
  var __getOwnPropDesc = Object.getOwnPropertyDescriptor;
  var __getOwnPropNames = Object.getOwnPropertyNames;
  var __hasOwnProp = Object.prototype.hasOwnProperty;
  var __export = (target, all) => {
    for (var name in all)
      __defProp(target, name, { get: all[name], enumerable: true });
  };
  var __copyProps = (to, from, except, desc) => {
    if (from && typeof from === "object" || typeof from === "function") {
      for (let key of __getOwnPropNames(from))
        if (!__hasOwnProp.call(to, key) && key !== except)
          __defProp(to, key, { get: () => from[key], enumerable: !(desc = __getOwnPropDesc(from, key)) || desc.enumerable });
    }
    return to;
  };
  var __toCommonJS = (mod) => __copyProps(__defProp({}, "__esModule", { value: true }), mod);

  // src/A/qmconfig.ts
  var qmconfig_exports = {};
  __export(qmconfig_exports, {
    default: () => qmconfig_default,
    other: () => other
  });

  // src/A/util.ts
  function suffix(s) {
    let t = null;
    t ?? (t = s);
    return t + "!";
  }

  // src/A/qmconfig.ts
  var meta = { name: "\xC5lpha \u{1F600}", version: "1.0.0", tags: [suffix("x")], lang: "en" };
  var other = 1;
  var qmconfig_default = meta;
  return __toCommonJS(qmconfig_exports);
})();
)JS";

// The same shape, whose module body uses a console the realm does not have.
constexpr const char* kBundledConsoleConfig = R"JS(var global = (() => {
  // src/B/qmconfig.ts
  var qmconfig_exports = {};
  console.log("loading");
  return qmconfig_exports;
})();
)JS";

std::string Default(const std::string& expression) {
  return "var global = {default: (" + expression + ")};";
}

// Rows fill this aggregate by position, so the order of the fields matters. The last two have
// defaults and can be left out, but a row that sets `node` has to spell out the id before it, as
// the rows ending in "Src", false do.
struct Case {
  // Becomes the last part of the test's name, so it has to be unique in the table and use only
  // letters, digits and underscores, as GoogleTest requires of parameter names.
  const char* name;
  // Raw bytes, not necessarily valid UTF-8: one row holds a lone 0xFF to see it refused.
  std::string script;
  ConfigOutcome outcome;
  // Ok: the metadata text. Otherwise: the description or reason.
  std::string text;
  // Passed as source_id, and so what the pass assigns to `id`. The expected texts spell it out, so
  // changing this default means changing the rows that rely on it.
  std::string id = "Src";
  // Whether Node's JSON.stringify in a fresh vm context must agree (see
  // AgreesWithNode); off where the two hosts differ on purpose.
  bool node = true;
};

// Shown by its name in test output, not as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The one table behind both tests. It is built on the first call and then lives, unchanged, until
// the process exits, so references and pointers to its rows stay valid. AgreesWithNode keeps such
// pointers.
const std::vector<Case>& Cases() {
  using O = ConfigOutcome;
  // Expected key order follows the language's property order: array-index keys first, ascending,
  // then other string keys as they were inserted. The largest array index is 4294967294, so in
  // integer_like_keys_first that key sorts with the numbers while 4294967295 stays between b and
  // a, where it was written. For the same reason a newly assigned id comes last, and an id the
  // object already had keeps its place.
  static const std::vector<Case> cases = {
      // Reading and stamping the default export.
      {"bundled_module", kBundledConfig, O::kOk,
       R"({"name":"Ålpha 😀","version":"1.0.0","tags":["x!"],"lang":"en","id":"A"})", "A"},
      {"id_appended_last", Default("{name: 'A', version: '1'}"), O::kOk,
       R"({"name":"A","version":"1","id":"Src"})"},
      {"id_replaced_in_place", Default("{name: 'A', id: 'old', z: 1}"), O::kOk,
       R"({"name":"A","id":"Src","z":1})"},
      {"frozen_object_unchanged", Default("Object.freeze({name: 'A'})"), O::kOk, R"({"name":"A"})"},
      {"non_extensible_object_unchanged", Default("Object.preventExtensions({name: 'A'})"), O::kOk,
       R"({"name":"A"})"},
      {"read_only_id_kept",
       Default("Object.defineProperty({a: 1}, 'id', {value: 'fixed', enumerable: true})"), O::kOk,
       R"({"a":1,"id":"fixed"})"},
      {"inherited_read_only_id_not_shadowed",
       Default("Object.create(Object.defineProperty({}, 'id', {value: 'p'}), {a: {value: 1, "
               "enumerable: true}})"),
       O::kOk, R"({"a":1})"},
      {"inherited_setter_called", Default("Object.create({set id(v) { this.seen = 'set:' + v; }})"),
       O::kOk, R"({"seen":"set:Src"})"},
      {"throwing_setter_ignored",
       Default("Object.assign(Object.create({set id(v) { throw new Error('no'); }}), {a: 1})"),
       O::kOk, R"({"a":1})"},
      {"getters_run", Default("{get name() { return 'computed'; }}"), O::kOk,
       R"({"name":"computed","id":"Src"})"},
      {"non_enumerable_and_symbol_keys_left_out",
       Default("Object.defineProperty({[Symbol('k')]: 1, a: 1}, 'hidden', {value: 1})"), O::kOk,
       R"({"a":1,"id":"Src"})"},
      {"non_ascii_source_id", Default("{}"), O::kOk, R"({"id":"Ünï 😀"})", "Ünï 😀"},
      {"source_id_escaped_in_json", Default("{}"), O::kOk, R"({"id":"a\"b\\c\u0001"})",
       "a\"b\\c\x01"},

      // toJSON.
      {"own_to_json", Default("{a: 1, toJSON() { return {b: this.id}; }}"), O::kOk,
       R"({"b":"Src"})"},
      {"inherited_to_json", Default("Object.create({toJSON(key) { return 'key=' + key; }})"), O::kOk,
       R"("key=")"},
      {"nested_to_json_and_dates", Default("{d: new Date(0), n: {toJSON(k) { return k; }}}"), O::kOk,
       R"({"d":"1970-01-01T00:00:00.000Z","n":"n","id":"Src"})"},
      {"to_json_undefined_gives_null", Default("{toJSON() { return undefined; }}"), O::kOk, "null"},
      {"to_json_function_gives_null", Default("{toJSON() { return function () {}; }}"), O::kOk,
       "null"},
      {"to_json_symbol_gives_null", Default("{toJSON() { return Symbol('s'); }}"), O::kOk, "null"},

      // Values.
      {"dropped_in_objects_null_in_arrays",
       Default("{u: undefined, f() {}, s: Symbol('x'), a: [undefined, () => 1, Symbol('y'), 1]}"),
       O::kOk, R"({"a":[null,null,null,1],"id":"Src"})"},
      {"numbers",
       Default("{nan: NaN, inf: Infinity, ninf: -Infinity, nz: -0, big: 1e21, small: 1e-7, sum: "
               "0.1 + 0.2, int: 123456789012345680000, neg: -5e-324, max: Number.MAX_VALUE}"),
       O::kOk,
       R"({"nan":null,"inf":null,"ninf":null,"nz":0,"big":1e+21,"small":1e-7,"sum":0.30000000000000004,"int":123456789012345680000,"neg":-5e-324,"max":1.7976931348623157e+308,"id":"Src"})"},
      {"wrapper_objects",
       Default("{s: new String('s'), n: new Number(1.5), b: new Boolean(false), o: Object(true)}"),
       O::kOk, R"({"s":"s","n":1.5,"b":false,"o":true,"id":"Src"})"},
      {"nested_structures", Default("{a: [[], {}, [{x: null}]], e: '', t: true}"), O::kOk,
       R"({"a":[[],{},[{"x":null}]],"e":"","t":true,"id":"Src"})"},
      {"string_escapes",
       Default(R"('\u0000\u0001\u0007\b\t\n\u000b\f\r\u000e\u001f "\\ \u007f /<>& \u2028\u2029')"),
       O::kOk,
       "\"\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u001f \\\"\\\\ \x7f /<>& "
       "\u2028\u2029\""},
      {"lone_surrogates_escaped_pairs_kept",
       Default(R"({s: '\ud800|\udfff|\ud83d\ude00|\udbff\ud800x|\u{10ffff}'})"), O::kOk,
       "{\"s\":\"\\ud800|\\udfff|\U0001F600|\\udbff\\ud800x|\U0010FFFF\",\"id\":\"Src\"}"},
      {"non_ascii_raw_and_escaped_round_trip",
       Default("{raw: 'é中😀\u00e9', escaped: '\\xe9\\u4e2d\\u{1F600}', [`k\u00f6`]: 1}"), O::kOk,
       R"({"raw":"é中😀é","escaped":"é中😀","kö":1,"id":"Src"})"},
      {"integer_like_keys_first",
       Default("{b: 1, 4294967295: 1, 4294967294: 1, 2: 1, a: 1, 1: 1, '-1': 1, '01': 1, '1.5': "
               "1, 0: 1}"),
       O::kOk,
       R"({"0":1,"1":1,"2":1,"4294967294":1,"b":1,"4294967295":1,"a":1,"-1":1,"01":1,"1.5":1,"id":"Src"})"},
      {"cycle", "var a = {b: {}}; a.b.a = a; var global = {default: a};", O::kSerializeFailed,
       "TypeError: cyclic object value"},
      {"bigint_inside", Default("{n: [1n]}"), O::kSerializeFailed,
       "TypeError: BigInt value can't be serialized in JSON"},
      {"bigint_default", Default("10n"), O::kSerializeFailed,
       "TypeError: BigInt value can't be serialized in JSON"},
      {"throwing_getter_while_serialising",
       "var global = {default: {get bad() {\n  throw new RangeError('bad getter');\n}}};",
       O::kSerializeFailed, "RangeError: bad getter at 2:9"},
      {"throwing_to_json", Default("{toJSON() { throw 'nope'; }}"), O::kSerializeFailed,
       "nope at 1:37"},
      {"over_deep_object",
       "var o = {}; for (var i = 0; i < 1e6; i++) o = {a: o}; var global = {default: o};",
       O::kSerializeFailed, "InternalError: too much recursion"},

      // Default exports that are not plain objects.
      {"function_default", Default("function named() {}"), O::kOk, "null"},
      {"array_default", Default("[1, 'a', {}]"), O::kOk, R"([1,"a",{}])"},
      {"string_default", Default("'text'"), O::kOk, R"("text")"},
      {"number_default", Default("42.5"), O::kOk, "42.5"},
      {"boolean_default", Default("false"), O::kOk, "false"},
      {"symbol_default", Default("Symbol('s')"), O::kOk, R"({"id":"Src"})"},
      {"primitive_global", "var global = 'str'; String.prototype.default = {a: 1};", O::kOk,
       R"({"a":1,"id":"Src"})"},

      // No metadata object.
      {"no_global", "var other = {default: {}};", O::kSkipped, "global is undefined"},
      {"lexical_global_is_no_property", "let global = {default: {}};", O::kSkipped,
       "global is undefined"},
      {"null_global", "var global = null;", O::kSkipped, "global is null"},
      {"no_default", "var global = {other: 1};", O::kSkipped, "default export is undefined"},
      {"undefined_default", Default("undefined"), O::kSkipped, "default export is undefined"},
      {"null_default", Default("null"), O::kSkipped, "default export is null"},
      {"throwing_default_getter",
       "var global = {get default() { throw new TypeError('no default'); }};", O::kSkipped,
       "TypeError: no default at 1:37"},
      {"throwing_global_getter",
       "Object.defineProperty(globalThis, 'global', {get() { throw 7; }});", O::kSkipped,
       "7 at 1:54"},

      // The script fails.
      {"console_in_bundled_module", kBundledConsoleConfig, O::kScriptFailed,
       "ReferenceError: console is not defined at 4:3", "Src", false},
      {"syntax_error", "var global = {\n  default: {a: 1,, b: 2}\n};", O::kScriptFailed,
       "SyntaxError: expected property name, got ',' at 2:18"},
      {"invalid_utf8_is_a_syntax_error", "var s = '\xff';", O::kScriptFailed,
       "SyntaxError: 0xFF byte doesn't begin a valid UTF-8 code point at 1:10", "Src", false},
      {"type_error", "var x = {};\nx.call();", O::kScriptFailed,
       "TypeError: x.call is not a function at 2:3"},
      {"thrown_number", "throw 42;", O::kScriptFailed, "42 at 1:1"},
      {"thrown_object", "  throw {};", O::kScriptFailed, "[object Object] at 1:3"},
      {"thrown_symbol", "throw Symbol('why');", O::kScriptFailed, "Symbol(why) at 1:7"},
      {"thrown_null", "throw null;", O::kScriptFailed, "null at 1:1"},
      {"thrown_object_whose_to_string_throws",
       "var bad = {toString() { throw new Error('inner'); }};\nthrow bad;", O::kScriptFailed,
       "uncaught exception: an object whose string conversion throws at 2:1"},
      {"error_without_message", "throw new Error();", O::kScriptFailed, "Error at 1:7"},
      {"error_with_custom_name",
       "class ConfigError extends Error { constructor(m) { super(m); this.name = 'ConfigError'; } "
       "}\nthrow new ConfigError('bad');",
       O::kScriptFailed, "ConfigError: bad at 1:52"},
      {"deep_recursion", "function f() { f(); }\nf();", O::kScriptFailed,
       "InternalError: too much recursion at 1:16"},
      {"deeply_nested_source", Default(std::string(100000, '[') + std::string(100000, ']')),
       O::kScriptFailed, "InternalError: too much recursion"},
      {"strict_script", "'use strict';\nundeclared = 1;", O::kScriptFailed,
       "ReferenceError: assignment to undeclared variable undeclared at 2:1"},

      // What the script can change does not change the pass.
      {"replaced_json_stringify",
       "JSON.stringify = () => '\"hacked\"'; Object.prototype.toJSON = undefined;" +
           Default("{a: 1}"),
       O::kOk, R"({"a":1,"id":"Src"})"},
      {"promise_jobs_run_after_the_script",
       "var m = {a: 1}; Promise.resolve().then(() => { m.late = true; });" + Default("m"), O::kOk,
       R"({"a":1,"late":true,"id":"Src"})"},
  };
  return cases;
}

// Adds nothing to the base class; it ties the test below to the row type and gives the suite its
// name.
class ConfigCase : public testing::TestWithParam<Case> {};

TEST_P(ConfigCase, Evaluates) {
  const Case& c = GetParam();
  // No limits are passed, so the default ones apply, also to the rows that recurse or nest deeply.
  // Those have to fail by the engine's own recursion check, not by a bound.
  ConfigResult result = EvaluateConfig(c.script, c.id);
  // The text is printed on a mismatch because it usually says why: an unexpected failure carries
  // its error description there.
  EXPECT_EQ(result.outcome, c.outcome) << result.text;
  EXPECT_EQ(result.text, c.text);
  // The place comes as numbers too: exactly those the text ends with, and 0
  // where it names none (a metadata text never does).
  std::smatch place;
  uint32_t line = 0;
  uint32_t column = 0;
  if (c.outcome != ConfigOutcome::kOk &&
      std::regex_search(c.text, place, std::regex(R"( at (\d+):(\d+)$)"))) {
    // Group 0 is the whole match, so the line is group 1 and the column group 2. The pattern
    // admits digits only, so the conversion always has a number to read.
    line = std::stoul(place[1]);
    column = std::stoul(place[2]);
  }
  EXPECT_EQ(result.line, line);
  EXPECT_EQ(result.column, column);
}

// The function names each test after its row, as in Table/ConfigCase.Evaluates/cycle, instead of
// by its index. A single row can then be picked with a filter, and inserting a row doesn't rename
// the others.
INSTANTIATE_TEST_SUITE_P(Table, ConfigCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// --- Cross-check of the table against Node's JSON.stringify ---------------

std::string FindOnPath(const std::string& program) {
  // With PATH unset, the usual system directories are searched instead.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Walks the colon-separated elements. For "/a::/b", six characters long, start takes the values
  // 0, 3 and 4, then 7, which ends the loop. The last element has no colon after it, so its end is
  // set to the length of the string.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    // An empty element, which a shell would take as the current directory, is passed over. The
    // first match wins, as it does in a shell.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // An empty result means not found; AgreesWithNode skips itself on it.
  return {};
}

// Lets scripts containing newlines, spaces or NUL characters travel as one word on one line. The
// digits have to be lower case, since the results are compared as text with what Node's
// toString('hex') writes.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative and
  // index before the table. As 195 it gives 195 >> 4 = 12 and 195 & 15 = 3, hence "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The reverse of Hex, used only to make a failure message readable. An odd digit at the end is
// dropped, and a pair that doesn't start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Runs each script in a fresh vm context with Node, stamps `id` from strict
// code and serialises with that context's JSON.stringify taken before the
// script ran. One line per case: "Ok <hex text>", "Skipped", "ScriptFailed"
// or "SerializeFailed".
constexpr const char* kNodeOracle = R"JS(
const vm = require('vm');
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
const out = [];
for (const line of lines) {
  const [script, id] = line.split(' ').map((h) => Buffer.from(h, 'hex').toString('utf8'));
  const ctx = vm.createContext({}, {microtaskMode: 'afterEvaluate'});
  const [stringify, toObject, globalObject, assign] = vm.runInContext(
      '[JSON.stringify, Object, globalThis, function (o, id) { "use strict"; try { o.id = id; } catch (e) {} }]', ctx);
  try { vm.runInContext(script, ctx, {filename: ''}); } catch (e) { out.push('ScriptFailed'); continue; }
  let meta;
  try {
    const g = globalObject.global;
    if (g === undefined || g === null) { out.push('Skipped'); continue; }
    const d = toObject(g).default;
    if (d === undefined || d === null) { out.push('Skipped'); continue; }
    meta = toObject(d);
  } catch (e) { out.push('Skipped'); continue; }
  assign(meta, id);
  let text;
  try { text = stringify(meta); } catch (e) { out.push('SerializeFailed'); continue; }
  out.push('Ok ' + Buffer.from(text === undefined ? 'null' : text, 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
)JS";

// These words have to match, letter for letter, those the Node script writes, because
// AgreesWithNode compares whole lines.
const char* OutcomeName(ConfigOutcome outcome) {
  // There is no default label, so that a compiler can warn when an enumerator is added and not
  // handled here. The return after the switch covers values outside the enumeration.
  switch (outcome) {
    case ConfigOutcome::kOk:
      return "Ok";
    case ConfigOutcome::kScriptFailed:
      return "ScriptFailed";
    case ConfigOutcome::kSkipped:
      return "Skipped";
    case ConfigOutcome::kSerializeFailed:
      return "SerializeFailed";
  }
  return "?";
}

// For kOk the whole text has to agree; for the other outcomes only the kind does, since the two
// engines word their errors differently.
TEST(EvaluateConfig, AgreesWithNode) {
  std::string node = FindOnPath("node");
  // GTEST_SKIP returns from the test, so nothing below runs without a program to start.
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  testsupport::TempDir dir;
  std::string input;
  std::vector<const Case*> checked;
  for (const Case& c : Cases()) {
    // A row left out here is missing from both the input and `checked`, which keeps the two
    // aligned. The row with the 0xFF byte shows why some are: Node's decoding replaces the byte
    // with U+FFFD, so the script would run and, having no global, be reported as Skipped instead
    // of ScriptFailed.
    if (!c.node) continue;
    // One line per row: script, a single space, id. The Node script splits on that space, which
    // hex can't contain. The id "Src" is sent as 537263.
    input += Hex(c.script) + " " + Hex(c.id) + "\n";
    checked.push_back(&c);
  }
  dir.Write("oracle.js", kNodeOracle);
  dir.Write("cases.txt", input);
  // Node puts its own path and the script's in argv[0] and argv[1], so the case file arrives as
  // process.argv[2].
  testsupport::RunResult run =
      testsupport::Run(node, {dir.path() + "/oracle.js", dir.path() + "/cases.txt"});
  // The Node script catches what a row's script throws and reports it as an outcome, so a non-zero
  // status concerns the run as a whole; its error output is shown.
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  // Takes only lines ended by a newline, which the Node script writes after the last one too. In
  // "Skipped\nOk 7b7d\n" the ends are 7 and 15; the search from 16 then finds nothing and stops
  // the loop.
  for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(run.out.substr(start, end - start));
  }
  // This has to be fatal: the loop below indexes `lines` by row, and with a line missing or extra,
  // answers would be read past the end or held against the wrong rows.
  ASSERT_EQ(lines.size(), checked.size()) << run.out;
  for (size_t i = 0; i < checked.size(); ++i) {
    const Case& c = *checked[i];
    std::string expected = OutcomeName(c.outcome);
    // The expected text "null", for example, becomes "Ok 6e756c6c".
    if (c.outcome == ConfigOutcome::kOk) expected += " " + Hex(c.text);
    // Not fatal, so one run lists each row that disagrees. The message turns the hex after "Ok "
    // back into text, while the other outcomes are shown as they are.
    EXPECT_EQ(lines[i], expected) << c.name << ": node gives "
                                  << (lines[i].rfind("Ok ", 0) == 0 ? Unhex(lines[i].substr(3))
                                                                    : lines[i]);
  }
}

}  // namespace
}  // namespace js
