// Helpers shared by the demo sources. Imports are inlined into each source's
// bundled script, so nothing here is loaded at run time.

export function slugify(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");
}

export function stripTags(html: string): string {
  return html.replace(/<[^>]*>/g, "").trim();
}
