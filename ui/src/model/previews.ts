// SPDX-License-Identifier: GPL-3.0-or-later
// The folder list's previews: a file sampled down, without smoothing as pixel art wants,
// to fit a square twice the 32 px the list draws it at, so it stays sharp on a display of
// two device pixels to the CSS pixel. The previews are made in a worker; these are the
// messages to it and from it.
export const PREVIEW_SIZE = 64;

export interface PreviewRequest {
  id: number;
  file: Blob;
}

export type PreviewReply = { id: number; preview: Blob } | { id: number; error: string };

/** The size of the preview of a `width` × `height` image larger than the preview square. */
export function previewSize(width: number, height: number): { width: number; height: number } {
  const scale = PREVIEW_SIZE / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}
