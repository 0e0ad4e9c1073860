#!/usr/bin/env python3
"""Writes a synthetic extension project of N sources for the build benchmarks.

    bench/generate.py <project dir> <N>

Each source is shaped like a real one: a main.ts of a few hundred lines that
parses HTML with htmlparser2, decodes entities with he, uses Buffer without
importing it and imports local helpers (its own and the project's shared
ones); a qmconfig.ts that default-exports a metadata object (some import a
shared constant, some use syntax newer than ES2020); and a small static/
folder. The packages resolve from bench/node_modules, above the project.
The output depends on N alone, so every run benchmarks the same bytes.
"""

import json
import os
import random
import shutil
import sys

WORDS = [
    "Manga", "Novel", "Comic", "Scan", "Shelf", "Nook", "Reader", "Pages", "Ink", "Panel",
    "Toon", "Story", "Leaf", "Quill", "Scroll", "Chapter", "Volume", "Archive", "Lantern", "Harbor",
]
LANGUAGES = ["en", "fr", "de", "es", "pt-br", "it", "ja", "ko", "zh", "ru"]
TAGS = ["Manga", "Manhwa", "Novels", "Comics", "Aggregator", "Scanlation", "Official", "18+"]

SHARED_TEXT = """\
// Text helpers every source of the repository shares.
import { decode } from "he";

export function cleanText(text: string | undefined | null): string {
  if (!text) return "";
  return decode(text).replace(/\\s+/g, " ").trim();
}

export function slugify(text: string): string {
  return cleanText(text)
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\\u0300-\\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export function parseNumber(text: string): number {
  const match = /-?\\d+(?:[.,]\\d+)?/.exec(text);
  return match ? Number(match[0].replace(",", ".")) : NaN;
}

export function titleCase(text: string): string {
  return text.replace(/\\w\\S*/g, (w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase());
}

const UNITS: Record<string, number> = {
  second: 1000, minute: 60_000, hour: 3_600_000, day: 86_400_000, week: 604_800_000,
  month: 2_592_000_000, year: 31_536_000_000,
};

export function parseRelativeDate(text: string, now: number = Date.now()): Date {
  const match = /(\\d+)\\s+(second|minute|hour|day|week|month|year)s?\\s+ago/i.exec(text);
  if (!match) {
    const parsed = Date.parse(text);
    return new Date(Number.isNaN(parsed) ? now : parsed);
  }
  return new Date(now - Number(match[1]) * UNITS[match[2].toLowerCase()]);
}
"""

SHARED_HTTP = """\
// Request helpers every source of the repository shares.
export interface Request {
  url: string;
  method: "GET" | "POST";
  headers: Record<string, string>;
  body?: string;
}

export function buildUrl(base: string, path: string, query: Record<string, string | number> = {}): string {
  const params = Object.entries(query)
    .filter(([, v]) => v !== "" && v !== undefined)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
    .join("&");
  const joined = base.replace(/\\/+$/, "") + "/" + path.replace(/^\\/+/, "");
  return params ? `${joined}?${params}` : joined;
}

export function get(url: string, referer?: string): Request {
  const headers: Record<string, string> = { "User-Agent": "Mozilla/5.0 (Quillmere)" };
  if (referer) headers["Referer"] = referer;
  return { url, method: "GET", headers };
}

export function postForm(url: string, form: Record<string, string>): Request {
  const body = Object.entries(form)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .join("&");
  return { url, method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body };
}

// Cursors travel as base64 text; Buffer comes from the injected shim.
export function encodeCursor(value: object): string {
  return Buffer.from(JSON.stringify(value), "utf8").toString("base64");
}

export function decodeCursor<T>(cursor: string, fallback: T): T {
  try {
    return JSON.parse(Buffer.from(cursor, "base64").toString("utf8")) as T;
  } catch {
    return fallback;
  }
}
"""

SHARED_DOM = """\
// Thin helpers over htmlparser2's DOM.
import { parseDocument, DomUtils } from "htmlparser2";
import type { Element, Document } from "domhandler";

export type { Element, Document };

export function load(html: string): Document {
  return parseDocument(html, { decodeEntities: true });
}

export function byClass(root: Document | Element, className: string): Element[] {
  return DomUtils.findAll(
    (el) => (el.attribs["class"] ?? "").split(/\\s+/).includes(className),
    "children" in root ? root.children : [],
  );
}

export function byTag(root: Document | Element, tag: string): Element[] {
  return DomUtils.getElementsByTagName(tag, root, true);
}

export function first(root: Document | Element, className: string): Element | undefined {
  return byClass(root, className)[0];
}

export function text(el: Element | undefined): string {
  return el ? DomUtils.textContent(el) : "";
}

export function attr(el: Element | undefined, name: string): string {
  return el?.attribs[name] ?? "";
}
"""

SHARED_META = """\
// Values the configuration modules share.
export const CONTENT_RATING = { everyone: "EVERYONE", mature: "MATURE", adult: "ADULT" } as const;
export const DEFAULT_AUTHOR = "Quillmere Community";
export const BUILD_CHANNEL = "stable";
"""

LOCAL_PARSERS = """\
// Parsers for the pages of {site}.
import {{ load, byClass, byTag, first, text, attr }} from "../shared/dom";
import {{ cleanText, parseNumber, parseRelativeDate }} from "../shared/text";

export interface Listing {{
  id: string;
  title: string;
  cover: string;
  subtitle: string;
}}

export interface ChapterRow {{
  id: string;
  number: number;
  volume: number;
  title: string;
  date: Date;
  lang: string;
}}

export function parseListing(html: string): Listing[] {{
  const doc = load(html);
  return byClass(doc, "{card}").map((card) => {{
    const link = byTag(card, "a")[0];
    const href = attr(link, "href");
    return {{
      id: href.split("/").filter(Boolean).pop() ?? "",
      title: cleanText(text(first(card, "{title_class}"))),
      cover: attr(byTag(card, "img")[0], "{img_attr}"),
      subtitle: cleanText(text(first(card, "{sub_class}"))),
    }};
  }});
}}

export function parseChapterRows(html: string, lang: string): ChapterRow[] {{
  const doc = load(html);
  const rows: ChapterRow[] = [];
  for (const row of byClass(doc, "{row_class}")) {{
    const link = byTag(row, "a")[0];
    const label = cleanText(text(link));
    rows.push({{
      id: attr(link, "href").replace(/^.*\\/{chapter_seg}\\//, ""),
      number: parseNumber(label.replace(/^.*?(?:ch(?:apter)?\\.?)/i, "")),
      volume: parseNumber(/vol(?:ume)?\\.?\\s*(\\d+)/i.exec(label)?.[1] ?? "0") || 0,
      title: label,
      date: parseRelativeDate(text(first(row, "{date_class}"))),
      lang,
    }});
  }}
  return rows;
}}

export function parsePageList(html: string): string[] {{
  const doc = load(html);
  return byTag(doc, "img")
    .map((img) => attr(img, "{img_attr}") || attr(img, "src"))
    .filter((src) => src.length > 0 && !src.startsWith("data:"));
}}

export function hasNextPage(html: string): boolean {{
  const doc = load(html);
  return byClass(doc, "{next_class}").length > 0;
}}
"""


def pick(rng, seq):
    return seq[rng.randrange(len(seq))]


def source_names(n):
    rng = random.Random(1234)
    names = []
    for i in range(n):
        names.append(f"{pick(rng, WORDS)}{pick(rng, WORDS)}{i:04d}")
    return names


def main_ts(rng, name, site, lang):
    sel = {
        "card": pick(rng, ["manga-card", "item", "book", "entry", "c-tile"]),
        "detail": pick(rng, ["summary", "description", "synopsis", "story-info"]),
        "genre": pick(rng, ["genre", "tag", "badge", "category"]),
        "author": pick(rng, ["author", "creator", "artist-name", "writer"]),
        "status": pick(rng, ["status", "state", "pub-status"]),
    }
    page_size = rng.choice([20, 24, 30, 36, 40, 48])
    lines = []
    add = lines.append
    add(f'// {name}: reads {site}.')
    add('import { parseDocument, DomUtils } from "htmlparser2";')
    add('import { decode } from "he";')
    add('import { buildUrl, get, postForm, encodeCursor, decodeCursor, type Request } from "../shared/http";')
    add('import { cleanText, slugify, titleCase } from "../shared/text";')
    add('import { parseListing, parseChapterRows, parsePageList, hasNextPage, type Listing, type ChapterRow } from "./parsers";')
    add('')
    add(f'export const BASE_URL = "https://{site}";')
    add(f'export const LANGUAGE = "{lang}";')
    add(f'const PAGE_SIZE = {page_size};')
    add('')
    add('export interface MangaDetails {')
    add('  id: string;')
    add('  titles: string[];')
    add('  image: string;')
    add('  author: string;')
    add('  status: "ONGOING" | "COMPLETED" | "UNKNOWN";')
    add('  tags: string[];')
    add('  description: string;')
    add('  rating: number;')
    add('}')
    add('')
    add('interface Cursor { page: number; seen: string[] }')
    add('')
    add('export class Source {')
    add('  private readonly cache = new Map<string, MangaDetails>();')
    add('')
    add('  constructor(private readonly requests: (r: Request) => Promise<string>) {}')
    add('')
    add('  async searchResults(query: string, cursor?: string): Promise<{ results: Listing[]; cursor?: string }> {')
    add('    const state = decodeCursor<Cursor>(cursor ?? "", { page: 1, seen: [] });')
    add(f'    const url = buildUrl(BASE_URL, "{pick(rng, ["search", "browse", "find", "library"])}", {{ q: query, page: state.page, size: PAGE_SIZE }});')
    add('    const html = await this.requests(get(url, BASE_URL));')
    add('    const results = parseListing(html).filter((r) => !state.seen.includes(r.id));')
    add('    const next = hasNextPage(html) ? encodeCursor({ page: state.page + 1, seen: results.map((r) => r.id) }) : undefined;')
    add('    return { results, cursor: next };')
    add('  }')
    add('')
    add('  async mangaDetails(id: string): Promise<MangaDetails> {')
    add('    const cached = this.cache.get(id);')
    add('    if (cached) return cached;')
    add(f'    const html = await this.requests(get(buildUrl(BASE_URL, `{pick(rng, ["manga", "series", "title", "comic"])}/${{id}}`)));')
    add('    const doc = parseDocument(html);')
    add(f'    const details = parseDetails(doc, id);')
    add('    this.cache.set(id, details);')
    add('    return details;')
    add('  }')
    add('')
    add('  async chapters(id: string): Promise<ChapterRow[]> {')
    add(f'    const html = await this.requests(postForm(buildUrl(BASE_URL, "ajax/chapters"), {{ id, lang: LANGUAGE }}));')
    add('    return parseChapterRows(html, LANGUAGE).sort((a, b) => b.number - a.number);')
    add('  }')
    add('')
    add('  async pages(mangaId: string, chapterId: string): Promise<string[]> {')
    add('    const html = await this.requests(get(buildUrl(BASE_URL, `read/${mangaId}/${chapterId}`)));')
    add('    const pages = parsePageList(html);')
    add('    return pages.length > 0 ? pages : decodeScrambledPages(html);')
    add('  }')
    add('}')
    add('')
    add('function parseDetails(doc: ReturnType<typeof parseDocument>, id: string): MangaDetails {')
    add('  const find = (cls: string) =>')
    add('    DomUtils.findOne((el) => (el.attribs["class"] ?? "").split(" ").includes(cls), doc.children, true);')
    add(f'  const title = cleanText(DomUtils.textContent(find("title") ?? doc));')
    add(f'  const author = cleanText(DomUtils.textContent(find("{sel["author"]}") ?? doc));')
    add(f'  const statusText = DomUtils.textContent(find("{sel["status"]}") ?? doc).toLowerCase();')
    add(f'  const tags = DomUtils.findAll((el) => (el.attribs["class"] ?? "").includes("{sel["genre"]}"), doc.children)')
    add('    .map((el) => titleCase(cleanText(DomUtils.textContent(el))));')
    add('  const image = DomUtils.findOne((el) => el.name === "img", doc.children, true)?.attribs["src"] ?? "";')
    add('  return {')
    add('    id,')
    add('    titles: [title, ...alternativeTitles(doc)],')
    add('    image,')
    add('    author,')
    add('    status: statusText.includes("complete") ? "COMPLETED" : statusText.includes("ongoing") ? "ONGOING" : "UNKNOWN",')
    add('    tags,')
    add(f'    description: decode(DomUtils.innerHTML(find("{sel["detail"]}") ?? doc)).replace(/<[^>]+>/g, "").trim(),')
    add('    rating: Number(DomUtils.getAttributeValue(find("rating") as any, "data-score") ?? 0) / 2,')
    add('  };')
    add('}')
    add('')
    add('function alternativeTitles(doc: ReturnType<typeof parseDocument>): string[] {')
    add('  const alt = DomUtils.findOne((el) => el.attribs["data-alt"] !== undefined, doc.children, true);')
    add('  if (!alt) return [];')
    add('  return alt.attribs["data-alt"].split(/[;|]/).map((t) => cleanText(t)).filter((t) => t.length > 0);')
    add('}')
    add('')
    key = rng.randrange(1, 250)
    add('// Some readers hide the page list in a base64 blob XOR-ed with a small key.')
    add('function decodeScrambledPages(html: string): string[] {')
    add('  const match = /data-pages="([A-Za-z0-9+/=]+)"/.exec(html);')
    add('  if (!match) return [];')
    add('  const bytes = Buffer.from(match[1], "base64");')
    add(f'  for (let i = 0; i < bytes.length; i++) bytes[i] ^= {key};')
    add('  return JSON.parse(bytes.toString("utf8")) as string[];')
    add('}')
    add('')
    # A block of small exported helpers, different per source, to reach a
    # realistic size.
    for k in range(rng.randrange(18, 26)):
        kind = rng.randrange(5)
        fn = f"{pick(rng, ['read', 'parse', 'extract', 'format', 'normalize', 'collect'])}{pick(rng, WORDS)}{k}"
        if kind == 0:
            prefix = pick(rng, ["Chapter", "Ch", "Episode", "Ep", "Part"])
            add(f'export function {fn}(label: string): number {{')
            add(f'  const cleaned = cleanText(label).replace(/^{prefix}\\.?\\s*/i, "");')
            add('  const value = Number.parseFloat(cleaned);')
            add(f'  return Number.isFinite(value) ? value : {rng.randrange(0, 9)};')
            add('}')
        elif kind == 1:
            seg = pick(rng, ["manga", "series", "comic", "read", "title"])
            add(f'export function {fn}(path: string): {{ id: string; slug: string }} {{')
            add(f'  const parts = path.split("/").filter((p) => p.length > 0 && p !== "{seg}");')
            add('  const id = parts[0] ?? "";')
            add('  return { id, slug: slugify(parts.slice(1).join(" ") || id) };')
            add('}')
        elif kind == 2:
            tag = pick(rng, ["li", "div", "span", "td", "article"])
            add(f'export function {fn}(html: string): string[] {{')
            add('  const doc = parseDocument(html);')
            add(f'  return DomUtils.getElementsByTagName("{tag}", doc, true)')
            add('    .map((el) => cleanText(DomUtils.textContent(el)))')
            add(f'    .filter((t) => t.length > {rng.randrange(0, 4)});')
            add('}')
        elif kind == 3:
            add(f'export function {fn}(value: string): string {{')
            add('  const decoded = decode(value);')
            add(f'  return decoded.length > {rng.randrange(40, 200)} ? decoded.slice(0, {rng.randrange(30, 40)}) + "…" : decoded;')
            add('}')
        else:
            add(f'export function {fn}(token: string): string {{')
            add('  const raw = Buffer.from(token, "base64");')
            add(f'  return raw.subarray({rng.randrange(0, 4)}).toString("hex");')
            add('}')
        add('')
    # A larger table of static data, like the genre lists real sources keep.
    add('export const GENRES: ReadonlyArray<{ id: string; label: string }> = [')
    for g in range(rng.randrange(40, 60)):
        label = f"{pick(rng, WORDS)} {pick(rng, ['Action', 'Drama', 'Comedy', 'Romance', 'Horror', 'Slice of Life', 'Fantasy'])}"
        add(f'  {{ id: "{g}-{label.lower().replace(" ", "-")}", label: "{label}" }},')
    add('];')
    add('')
    add('export function genreLabel(id: string): string {')
    add('  return GENRES.find((g) => g.id === id)?.label ?? titleCase(id.replace(/-/g, " "));')
    add('}')
    return "\n".join(lines) + "\n"


def qmconfig_ts(rng, index, name, site, lang):
    display = " ".join(w for w in _split_camel(name.rstrip("0123456789")))
    tags = sorted(set(rng.sample(TAGS, rng.randrange(1, 4))))
    version = f"{rng.randrange(0, 4)}.{rng.randrange(0, 20)}.{rng.randrange(0, 30)}"
    shared = index % 3 == 0
    modern = index % 5 == 0
    out = []
    if shared:
        out.append('import { CONTENT_RATING, DEFAULT_AUTHOR } from "../shared/meta";')
        out.append("")
    out.append("const info = {")
    out.append(f'  name: "{display} {index}",')
    out.append(f'  version: "{version}",')
    out.append(f'  description: "Reads titles from {site}. Contributed \\u2014 with care & <thanks>.",')
    out.append('  icon: "static/icon.svg",')
    out.append(f'  language: "{lang}",')
    out.append(f'  websiteBaseURL: "https://{site}",')
    out.append(f'  author: {"DEFAULT_AUTHOR" if shared else json.dumps(pick(rng, ["nook-dev", "shelf-team", "Ana", "ren"]))},')
    out.append(f'  contentRating: {"CONTENT_RATING.everyone" if shared else json.dumps("EVERYONE")},')
    out.append(f'  tags: {json.dumps([{"text": t, "type": "info"} for t in tags])},')
    out.append(f'  nsfw: {"true" if "18+" in tags else "false"},')
    out.append(f'  minAppVersion: {rng.randrange(10, 30) / 10},')
    out.append(f'  priority: {rng.randrange(0, 100)},')
    out.append("  intents: { mangaChapters: true, homePage: " + ("true" if rng.random() < 0.5 else "false") + ", cloudflare: false },")
    out.append("} as Record<string, unknown>;")
    if modern:
        out.append("")
        out.append("// Newer than ES2020: the bundler lowers it.")
        out.append("info.badge ??= null;")
        out.append("info.priority ||= 1;")
    out.append("")
    out.append("export default info;")
    return "\n".join(out) + "\n"


def _split_camel(text):
    words, current = [], ""
    for ch in text:
        if ch.isupper() and current:
            words.append(current)
            current = ch
        else:
            current += ch
    if current:
        words.append(current)
    return words


def icon_svg(rng, name):
    color = "#%06x" % rng.randrange(0, 0xFFFFFF)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
        f'<rect width="64" height="64" rx="12" fill="{color}"/>'
        f'<text x="32" y="40" font-size="24" text-anchor="middle" fill="#fff">{name[:2]}</text>'
        "</svg>\n"
    )


def write(path, content, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(content)


def generate(project, n):
    if os.path.exists(project):
        shutil.rmtree(project)
    write(
        os.path.join(project, "package.json"),
        json.dumps(
            {
                "name": f"bench-repository-{n}",
                "version": "1.0.0",
                "private": True,
                "dependencies": {"base64-js": "1.5.1", "he": "1.2.0", "htmlparser2": "10.0.0", "ieee754": "1.2.1"},
            },
            indent=2,
        )
        + "\n",
    )
    src = os.path.join(project, "src")
    write(os.path.join(src, "shared", "text.ts"), SHARED_TEXT)
    write(os.path.join(src, "shared", "http.ts"), SHARED_HTTP)
    write(os.path.join(src, "shared", "dom.ts"), SHARED_DOM)
    write(os.path.join(src, "shared", "meta.ts"), SHARED_META)
    for i, name in enumerate(source_names(n)):
        rng = random.Random(f"{name}-{i}")
        site = f"{name.lower()}.example.com"
        lang = pick(rng, LANGUAGES)
        folder = os.path.join(src, name)
        write(os.path.join(folder, "main.ts"), main_ts(rng, name, site, lang))
        write(
            os.path.join(folder, "parsers.ts"),
            LOCAL_PARSERS.format(
                site=site,
                card=pick(rng, ["card", "item", "entry"]),
                title_class=pick(rng, ["title", "name", "heading"]),
                img_attr=pick(rng, ["src", "data-src", "data-lazy-src"]),
                sub_class=pick(rng, ["latest", "subtitle", "meta"]),
                row_class=pick(rng, ["chapter", "row", "wp-manga-chapter"]),
                chapter_seg=pick(rng, ["chapter", "ch", "read"]),
                date_class=pick(rng, ["date", "time", "chapter-release-date"]),
                next_class=pick(rng, ["next", "pagination-next", "more"]),
            ),
        )
        write(os.path.join(folder, "qmconfig.ts"), qmconfig_ts(rng, i, name, site, lang))
        write(os.path.join(folder, "static", "icon.svg"), icon_svg(rng, name))
        write(os.path.join(folder, "static", "banner.png"), bytes(rng.randrange(256) for _ in range(2048)), "wb")
        write(
            os.path.join(folder, "static", "i18n", "strings.json"),
            json.dumps({"search": "Search", "latest": "Latest updates", "source": name}) + "\n",
        )


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write("usage: generate.py <project dir> <N>\n")
        sys.exit(2)
    generate(os.path.abspath(sys.argv[1]), int(sys.argv[2]))
