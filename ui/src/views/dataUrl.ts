// Images inside the page are data URLs; previews arrive as PNG bytes.

const CHUNK = 0x8000;

/** Standard (RFC 4648) base64 of the bytes. */
export function bytesToBase64(bytes: ArrayLike<number>): string {
  let binary = "";
  for (let start = 0; start < bytes.length; start += CHUNK) {
    const end = Math.min(start + CHUNK, bytes.length);
    const part = new Array<number>(end - start);
    for (let i = start; i < end; i++) part[i - start] = bytes[i] & 0xff;
    binary += String.fromCharCode(...part);
  }
  return btoa(binary);
}

/** The data URL of the PNG bytes a preview command returned. */
export function pngDataUrl(bytes: ArrayLike<number>): string {
  return "data:image/png;base64," + bytesToBase64(bytes);
}

/** The media type the page gives a file by the end of its path. */
export function mediaTypeOf(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith(".jpg") || lower.endsWith(".jpeg")) return "image/jpeg";
  if (lower.endsWith(".webp")) return "image/webp";
  if (lower.endsWith(".bmp")) return "image/bmp";
  return "image/png";
}
