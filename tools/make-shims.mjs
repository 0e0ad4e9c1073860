// Recasts the npm package "buffer" (its CommonJS index.js) as the ES module
// that every output folder carries as shims.js.
//
//   node tools/make-shims.mjs <node_modules/buffer/index.js> <output shims.js>
//
// The rewrite works on tokens, not on raw text, so that names inside strings,
// comments and regular expressions stay untouched:
//   - the constructor and slow-buffer functions become _Buffer and _SlowBuffer
//     (the exported names Buffer and SlowBuffer are then free for the exports);
//   - each top-level `exports.NAME = value` becomes `export const NAME = value`;
//   - each read of `exports.NAME` becomes the module's own binding NAME;
//   - the names Node's buffer module has and the package lacks are added.
// Every assumption about the package's text is checked first. When one does not
// hold (another release of the package, a changed layout), the script stops
// with a message instead of writing a module that is subtly wrong.

import { readFileSync, writeFileSync } from 'node:fs';

// What the package must export, and what this script adds to it.
const PACKAGE_EXPORTS = ['Buffer', 'SlowBuffer', 'INSPECT_MAX_BYTES', 'kMaxLength'];
const RENAMED = { Buffer: '_Buffer', SlowBuffer: '_SlowBuffer' };
const REQUIRED_PACKAGES = ['base64-js', 'ieee754'];
const GLOBAL_OBJECT = '_globalObject';
const WEB_GLOBALS = ['Blob', 'File', 'atob', 'btoa'];
const ADDED_EXPORTS = ['kStringMaxLength', 'constants', ...WEB_GLOBALS];

class ShapeError extends Error {}

function fail(message) {
  throw new ShapeError(message);
}

// ---------------------------------------------------------------------------
// Tokenizer: just enough of ECMAScript's lexical grammar to tell code from
// comments, strings, template text and regular expressions.

const PUNCTUATORS = [
  '>>>=', '...', '===', '!==', '**=', '<<=', '>>=', '>>>', '&&=', '||=', '??=',
  '=>', '==', '!=', '<=', '>=', '&&', '||', '??', '++', '--', '+=', '-=', '*=',
  '/=', '%=', '&=', '|=', '^=', '**', '<<', '>>',
];
// After these words a slash starts a regular expression, not a division.
const KEYWORDS_BEFORE_EXPRESSION = new Set([
  'return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw',
  'case', 'do', 'else', 'yield', 'await',
]);
const NUMBER_RE =
  /0[xXoObB][0-9a-fA-F_]+n?|(?:\d[\d_]*\.?[\d_]*|\.\d[\d_]*)(?:[eE][+-]?\d[\d_]*)?n?/y;
const IDENTIFIER_RE = /[A-Za-z_$][\w$]*/y;

function lineOf(text, offset) {
  let line = 1;
  for (let i = 0; i < offset; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

// Returns the significant tokens ({type, value, start, end}); comments are kept
// as tokens of type 'comment' so the header can be checked.
function tokenize(text) {
  const tokens = [];
  const braces = []; // '{' for a block or object, '${' for a template substitution
  let i = 0;
  let lastCode = null; // the last token that is not a comment

  const push = (type, start, end) => {
    const token = { type, value: text.slice(start, end), start, end };
    tokens.push(token);
    if (type !== 'comment') lastCode = token;
  };
  const where = (offset) => `line ${lineOf(text, offset)}`;

  // Scans template text from i (just after ` or }) to the next ` or ${.
  const templateRest = (start) => {
    let j = i;
    for (;;) {
      if (j >= text.length) fail(`unterminated template literal at ${where(start)}`);
      const c = text[j];
      if (c === '\\') {
        j += 2;
      } else if (c === '`') {
        i = j + 1;
        push('template', start, i);
        return;
      } else if (c === '$' && text[j + 1] === '{') {
        i = j + 2;
        push('template', start, i);
        braces.push('${');
        return;
      } else {
        j++;
      }
    }
  };

  const slashStartsRegex = () => {
    if (lastCode === null) return true;
    if (lastCode.type === 'identifier') return KEYWORDS_BEFORE_EXPRESSION.has(lastCode.value);
    if (lastCode.type === 'punctuator') return ![')', ']', '}'].includes(lastCode.value);
    return false; // after a number, string, template or regular expression
  };

  while (i < text.length) {
    const c = text[i];
    const start = i;
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v') {
      i++;
    } else if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      push('comment', start, i);
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      if (close < 0) fail(`unterminated comment at ${where(start)}`);
      i = close + 2;
      push('comment', start, i);
    } else if (c === '\'' || c === '"') {
      i++;
      while (text[i] !== c) {
        if (i >= text.length || text[i] === '\n') fail(`unterminated string at ${where(start)}`);
        i += text[i] === '\\' ? 2 : 1;
      }
      i++;
      push('string', start, i);
    } else if (c === '`') {
      i++;
      templateRest(start);
    } else if (c === '/' && slashStartsRegex()) {
      i++;
      let inClass = false;
      while (inClass || text[i] !== '/') {
        if (i >= text.length || text[i] === '\n') {
          fail(`unterminated regular expression at ${where(start)}`);
        }
        if (text[i] === '\\') i++;
        else if (text[i] === '[') inClass = true;
        else if (text[i] === ']') inClass = false;
        i++;
      }
      i++;
      while (i < text.length && /[a-z]/.test(text[i])) i++;
      push('regex', start, i);
    } else if (/[A-Za-z_$]/.test(c)) {
      IDENTIFIER_RE.lastIndex = i;
      IDENTIFIER_RE.exec(text);
      i = IDENTIFIER_RE.lastIndex;
      push('identifier', start, i);
    } else if (/\d/.test(c) || (c === '.' && /\d/.test(text[i + 1] || ''))) {
      NUMBER_RE.lastIndex = i;
      NUMBER_RE.exec(text);
      i = NUMBER_RE.lastIndex;
      push('number', start, i);
    } else if (c === '}' && braces[braces.length - 1] === '${') {
      braces.pop();
      i++;
      templateRest(start);
    } else {
      // "?." is optional chaining only when no digit follows ("a?.5:b").
      let p = PUNCTUATORS.find((q) => text.startsWith(q, i));
      if (!p && c === '?' && text[i + 1] === '.' && !/\d/.test(text[i + 2] || '')) p = '?.';
      if (!p) {
        if (!'{}()[];,<>+-*/%&|^!~?:=.@#'.includes(c)) {
          fail(`unexpected character ${JSON.stringify(c)} at ${where(start)}`);
        }
        p = c;
      }
      if (p === '{') braces.push('{');
      if (p === '}') braces.pop();
      i += p.length;
      push('punctuator', start, i);
    }
  }
  return tokens;
}

// ---------------------------------------------------------------------------
// The rewrite.

function transform(text) {
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0x7f) fail(`non-ASCII character at line ${lineOf(text, i)}`);
  }
  const eol = text.includes('\r\n') ? '\r\n' : '\n';
  const all = tokenize(text);
  const code = all.filter((t) => t.type !== 'comment');
  const where = (token) => `line ${lineOf(text, token.start)}`;
  const is = (token, type, value) =>
    token !== undefined && token.type === type && (value === undefined || token.value === value);

  // The header: licence comment, the linter comment, then the strict directive.
  const [licence, linter, directive] = all;
  if (!is(licence, 'comment') || licence.start !== 0 || !licence.value.startsWith('/*!') ||
      !/@license\s+MIT\b/.test(licence.value)) {
    fail('the package does not open with its MIT licence comment');
  }
  if (!is(linter, 'comment') || !/^\/\* eslint-disable [\w-]+ \*\/$/.test(linter.value)) {
    fail('the licence comment is not followed by a comment that switches off one linter rule');
  }
  if (!is(directive, 'string') || directive.value !== '\'use strict\'') {
    fail('the linter comment is not followed by \'use strict\'');
  }

  // Names this script introduces must be free in the package.
  const identifiers = new Set(code.filter((t) => t.type === 'identifier').map((t) => t.value));
  for (const name of [...Object.values(RENAMED), ...ADDED_EXPORTS, GLOBAL_OBJECT]) {
    if (identifiers.has(name)) fail(`the package already uses the name ${name}`);
  }
  if (identifiers.has('module')) fail('the package uses `module`; only `exports.NAME` is handled');

  // Depth of brackets before each code token, to tell top-level statements apart.
  const depth = [];
  const openers = []; // the innermost open bracket before each token
  {
    const stack = [];
    for (const t of code) {
      depth.push(stack.length);
      openers.push(stack[stack.length - 1] ?? null);
      if (t.type === 'punctuator' && ['{', '(', '['].includes(t.value)) stack.push(t.value);
      if (t.type === 'punctuator' && ['}', ')', ']'].includes(t.value)) stack.pop();
      if (t.type === 'template' && t.value.endsWith('${')) stack.push('${');
      if (t.type === 'template' && t.value.startsWith('}')) stack.pop();
    }
    if (stack.length !== 0) fail('unbalanced brackets in the package');
  }

  const edits = []; // {start, end, text}, applied back to front
  const declared = new Map(); // exported name -> its statement's tokens
  const reads = [];
  const required = [];
  const functions = new Set();

  for (let k = 0; k < code.length; k++) {
    const t = code[k];
    if (t.type !== 'identifier') continue;
    const prev = code[k - 1];
    const next = code[k + 1];
    const isMember = is(prev, 'punctuator', '.') || is(prev, 'punctuator', '?.');
    if (isMember) continue;

    if (t.value === 'require') {
      const arg = code[k + 2];
      if (!is(next, 'punctuator', '(') || !is(arg, 'string') || !is(code[k + 3], 'punctuator', ')')) {
        fail(`unexpected use of require at ${where(t)}`);
      }
      required.push(arg.value.slice(1, -1));
    } else if (t.value === 'function' && is(next, 'identifier') && depth[k] === 0) {
      functions.add(next.value);
    } else if (t.value === 'exports') {
      const name = code[k + 2];
      if (!is(next, 'punctuator', '.') || !is(name, 'identifier')) {
        fail(`unexpected use of exports at ${where(t)}`);
      }
      const after = code[k + 3];
      if (is(after, 'punctuator', '=')) {
        // An export: a statement of its own at the top level, opening a line.
        const lineStart = text.lastIndexOf('\n', t.start - 1) + 1;
        if (depth[k] !== 0 || text.slice(lineStart, t.start).trim() !== '') {
          fail(`exports.${name.value} is assigned outside a top-level statement at ${where(t)}`);
        }
        if (declared.has(name.value)) fail(`exports.${name.value} is assigned twice`);
        declared.set(name.value, { first: k, valueStart: k + 4 });
        edits.push({ start: t.start, end: name.end, text: `export const ${name.value}` });
      } else if (after !== undefined && after.type === 'punctuator' && /=$/.test(after.value) &&
                 !['==', '===', '!=', '!==', '<=', '>=', '=>'].includes(after.value)) {
        fail(`exports.${name.value} is changed after its export at ${where(t)}`);
      } else {
        reads.push({ token: t, name });
        edits.push({ start: t.start, end: name.end, text: name.value });
      }
    } else if (Object.hasOwn(RENAMED, t.value)) {
      // A property key in an object literal must keep its name; none is expected.
      if (openers[k] === '{' && (is(prev, 'punctuator', '{') || is(prev, 'punctuator', ',')) &&
          (is(next, 'punctuator', ':') || is(next, 'punctuator', ',') ||
           is(next, 'punctuator', '}'))) {
        fail(`${t.value} is used as a property name at ${where(t)}`);
      }
      edits.push({ start: t.start, end: t.end, text: RENAMED[t.value] });
    }
  }

  // The package's shape, as this rewrite expects it.
  const names = [...declared.keys()];
  if (names.join() !== PACKAGE_EXPORTS.join()) {
    fail(`the package exports ${names.join(', ') || 'nothing'}; expected ${PACKAGE_EXPORTS.join(', ')}`);
  }
  for (const name of Object.keys(RENAMED)) {
    if (!functions.has(name)) fail(`the package has no top-level function ${name}`);
  }
  if ([...required].sort().join() !== [...REQUIRED_PACKAGES].sort().join()) {
    fail(`the package requires ${required.join(', ')}; expected ${REQUIRED_PACKAGES.join(', ')}`);
  }
  for (const { token, name } of reads) {
    if (!declared.has(name.value)) fail(`exports.${name.value} is read but never exported at ${where(token)}`);
  }

  // The added exports follow the package's last export statement, which must
  // end with its line.
  const last = declared.get(PACKAGE_EXPORTS[PACKAGE_EXPORTS.length - 1]);
  let end = last.valueStart;
  const lastLine = lineOf(text, code[last.first].start);
  while (end + 1 < code.length && lineOf(text, code[end + 1].start) === lastLine) end++;
  const lastToken = code[end];
  if (depth[end + 1] !== 0 || !['identifier', 'number', 'string'].includes(lastToken.type)) {
    fail(`exports.${PACKAGE_EXPORTS[PACKAGE_EXPORTS.length - 1]} does not end on its own line`);
  }
  const added = [
    '',
    '// Names of Node\'s buffer module that the browser package lacks.',
    'export const kStringMaxLength = (1 << 28) - 16',
    'export const constants = {',
    '  MAX_LENGTH: kMaxLength,',
    '  MAX_STRING_LENGTH: kStringMaxLength',
    '}',
    '',
    '// Web platform globals, passed through where the host defines them. They are',
    '// read from the global object: a bare name here would be this module\'s own',
    '// export, and a host without the global would throw on it.',
    `const ${GLOBAL_OBJECT} =`,
    '  typeof globalThis !== \'undefined\' ? globalThis',
    '    : typeof self !== \'undefined\' ? self',
    '      : typeof window !== \'undefined\' ? window',
    '        : {}',
    ...WEB_GLOBALS.map((name) =>
      `export const ${name} = typeof ${GLOBAL_OBJECT}.${name} !== 'undefined' ? ${GLOBAL_OBJECT}.${name} : undefined`),
  ];
  edits.push({ start: lastToken.end, end: lastToken.end, text: added.join(eol).replace(/^/, eol) });

  edits.sort((a, b) => b.start - a.start);
  let out = text;
  for (const e of edits) out = out.slice(0, e.start) + e.text + out.slice(e.end);
  // The module ends with its last statement, without a trailing line break.
  return out.replace(/\s+$/, '');
}

function main() {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    process.stderr.write('usage: node make-shims.mjs <buffer/index.js> <shims.js>\n');
    process.exit(2);
  }
  let result;
  try {
    result = transform(readFileSync(input, 'latin1'));
  } catch (e) {
    const reason = e instanceof ShapeError ? e.message : String(e);
    process.stderr.write(`make-shims: cannot recast ${input} as the shim module: ${reason}\n`);
    process.exit(1);
  }
  writeFileSync(output, result, 'latin1');
}

main();
