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
