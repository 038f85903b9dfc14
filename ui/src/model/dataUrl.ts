// SPDX-License-Identifier: GPL-3.0-or-later
// Images inside the page are data URLs; files and previews arrive as base64 text.

/** The data URL of a preview command's PNG bytes, given as base64. */
export function pngDataUrl(base64: string): string {
  return "data:image/png;base64," + base64;
}

/** The media type the page gives a file by the end of its path. */
export function mediaTypeOf(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith(".jpg") || lower.endsWith(".jpeg")) return "image/jpeg";
  if (lower.endsWith(".webp")) return "image/webp";
  if (lower.endsWith(".bmp")) return "image/bmp";
  return "image/png";
}

/** The data URL of a file's bytes, given as base64, with the media type its name gives it. */
export function fileDataUrl(path: string, base64: string): string {
  return `data:${mediaTypeOf(path)};base64,${base64}`;
}

/**
 * The width and height in a PNG's header, read from the start of its base64 text; null
 * when the text does not begin as a PNG does.
 */
export function pngSize(base64: string): { width: number; height: number } | null {
  let header: string;
  try {
    header = atob(base64.slice(0, 32));
  } catch {
    return null;
  }
  if (header.length < 24 || !header.startsWith("\x89PNG\r\n\x1a\n") || header.slice(12, 16) !== "IHDR") return null;
  const word = (at: number) =>
    ((header.charCodeAt(at) << 24) | (header.charCodeAt(at + 1) << 16) | (header.charCodeAt(at + 2) << 8) | header.charCodeAt(at + 3)) >>> 0;
  return { width: word(16), height: word(20) };
}
