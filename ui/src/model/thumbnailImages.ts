// SPDX-License-Identifier: GPL-3.0-or-later
// The list's thumbnail images, kept loaded and decoded after their rows leave the page:
// a row that comes back puts its own image element back, drawn in the frame that shows
// it, without loading its preview's URL again. The most recently shown are kept, as many
// as fit a fixed budget of decoded pixels; an image given up drops its pixels at once.
import { PREVIEW_SIZE } from "./previews";

/** Decoded pixels the kept images may hold at most. */
const KEPT_BYTES = 24 * 1024 * 1024;
/** As many previews as fit the budget at their largest (RGBA). */
export const KEPT_IMAGES = Math.floor(KEPT_BYTES / (PREVIEW_SIZE * PREVIEW_SIZE * 4));

// Set on an image given up: it lets go of its decoded pixels without waiting for the
// element to be collected.
const NO_IMAGE = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

export class ThumbnailImages {
  // By full path, in the order they were last taken.
  private readonly kept = new Map<string, HTMLImageElement>();

  constructor(private readonly capacity = KEPT_IMAGES) {}

  /** The image element that shows `url` for `fullPath`: the one kept since it last showed, or a new one. */
  take(fullPath: string, url: string): HTMLImageElement {
    let image = this.kept.get(fullPath);
    if (image !== undefined && image.getAttribute("src") !== url) {
      this.forget(fullPath);
      image = undefined;
    }
    if (image === undefined) {
      image = document.createElement("img");
      image.className = "nav-thumb";
      image.alt = "";
      image.decoding = "async";
      image.src = url;
    }
    this.kept.delete(fullPath);
    this.kept.set(fullPath, image);
    this.trim();
    return image;
  }

  /** Gives up the image of `fullPath`, whose file went or was replaced. */
  forget(fullPath: string): void {
    const image = this.kept.get(fullPath);
    if (image === undefined) return;
    this.kept.delete(fullPath);
    if (!image.isConnected) image.src = NO_IMAGE;
  }

  get size(): number {
    return this.kept.size;
  }

  // The longest unseen images go first; one in the page stays whatever the count.
  private trim(): void {
    for (const [fullPath, image] of this.kept) {
      if (this.kept.size <= this.capacity) return;
      if (!image.isConnected) this.forget(fullPath);
    }
  }
}
