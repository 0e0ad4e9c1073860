import { stripTags } from "../shared/text";

export function parseTitle(html: string): string {
  const match = /<h1[^>]*>(.*?)<\/h1>/s.exec(html);
  return match ? stripTags(match[1]) : "";
}

// Page tokens travel as hex; `Buffer` comes from the injected shim module.
export function pageToken(page: number): string {
  return Buffer.from(`page:${page}`, "utf8").toString("hex");
}
