import { slugify, stripTags } from "../shared/text";

export interface Chapter {
  id: string;
  title: string;
}

const BASE_URL = "https://example.com/manga";

export function chapterUrl(mangaTitle: string, chapter: number): string {
  return `${BASE_URL}/${slugify(mangaTitle)}/chapter-${chapter}`;
}

export function parseChapters(html: string): Chapter[] {
  const chapters: Chapter[] = [];
  for (const match of html.matchAll(/<li data-id="([^"]+)">(.*?)<\/li>/g)) {
    chapters.push({ id: match[1], title: stripTags(match[2]) });
  }
  return chapters;
}

// `Buffer` is not imported: the build injects the shim module for it.
export function decodeCursor(cursor: string): string {
  return Buffer.from(cursor, "base64").toString("utf8");
}
