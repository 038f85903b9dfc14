// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { KEPT_IMAGES, ThumbnailImages } from "./thumbnailImages";

describe("ThumbnailImages", () => {
  it("gives a row that comes back the image it showed, and a new one for a new preview", () => {
    const images = new ThumbnailImages();
    const first = images.take("/a.png", "blob:1");
    expect([first.className, first.getAttribute("src")]).toEqual(["nav-thumb", "blob:1"]);
    expect(images.take("/a.png", "blob:1")).toBe(first);
    const replaced = images.take("/a.png", "blob:2");
    expect(replaced).not.toBe(first);
    expect(first.getAttribute("src")).toMatch(/^data:image\/gif/);
  });

  it("keeps the most recently shown within its budget, and never one in the page", () => {
    const images = new ThumbnailImages(2);
    const shown = images.take("/a.png", "blob:a");
    document.body.append(shown);
    const b = images.take("/b.png", "blob:b");
    images.take("/c.png", "blob:c");
    images.take("/d.png", "blob:d");
    expect(images.size).toBe(2);
    expect(images.take("/a.png", "blob:a")).toBe(shown);
    expect(b.getAttribute("src")).toMatch(/^data:image\/gif/);
    expect(images.take("/b.png", "blob:b")).not.toBe(b);
    shown.remove();
  });

  it("holds a folder's worth of small previews in a few dozen MiB", () => {
    expect(KEPT_IMAGES).toBeGreaterThanOrEqual(1000);
    expect(KEPT_IMAGES * 64 * 64 * 4).toBeLessThanOrEqual(24 * 1024 * 1024);
  });
});
