// SPDX-License-Identifier: GPL-3.0-or-later
import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ThumbnailStore } from "../model/thumbnails";
import type { FolderImage } from "../model/workspaceFiles";
import FolderNavList from "./FolderNavList";

const images: FolderImage[] = Array.from({ length: 3000 }, (_, i) => {
  const name = `sprite_${String(i).padStart(4, "0")}.png`;
  return { name, relativePath: name, fullPath: `/art/${name}` };
});

const rows = () => [...document.querySelectorAll<HTMLElement>(".folder-nav-row")];
const labelOf = (row: HTMLElement) => row.querySelector("button")!.getAttribute("aria-label");

describe("FolderNavList", () => {
  it("puts only the rows near the view in the page, telling each its place in the whole list", () => {
    render(<FolderNavList images={images} thumbnails={new ThumbnailStore(null)} currentPath={null} disabled={false} onSelect={async () => {}} />);
    const shown = rows();
    expect(shown.length).toBeGreaterThan(10);
    expect(shown.length).toBeLessThan(60);
    expect(shown.map((row) => row.getAttribute("aria-posinset"))).toEqual(shown.map((_, i) => String(i + 1)));
    expect(new Set(shown.map((row) => row.getAttribute("aria-setsize")))).toEqual(new Set(["3000"]));
    expect(document.querySelector<HTMLElement>(".folder-nav-rows")!.style.height).toBe(`${3000 * 44}px`);
  });

  it("keeps the open image's row and the focused row in the page wherever they lie", () => {
    const onSelect = vi.fn(async () => {});
    const { rerender } = render(
      <FolderNavList images={images} thumbnails={new ThumbnailStore(null)} currentPath={images[2000].fullPath} disabled={false} onSelect={onSelect} />,
    );
    const tabStop = document.querySelector<HTMLButtonElement>('.folder-nav-item[tabindex="0"]')!;
    expect(tabStop.getAttribute("aria-label")).toBe("sprite_2000.png");
    expect(tabStop.parentElement!.style.top).toBe(`${2000 * 44}px`);

    // End from the first row: the last row comes into the page with the focus, and is selected.
    rerender(<FolderNavList images={images} thumbnails={new ThumbnailStore(null)} currentPath={images[0].fullPath} disabled={false} onSelect={onSelect} />);
    fireEvent.keyDown(rows()[0].querySelector("button")!, { key: "End" });
    expect(onSelect).toHaveBeenLastCalledWith(images[2999]);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("sprite_2999.png");
    expect(document.activeElement?.parentElement?.getAttribute("aria-posinset")).toBe("3000");
    // Up from there moves on from the focused row, not from the open image.
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(onSelect).toHaveBeenLastCalledWith(images[2998]);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("sprite_2998.png");
    expect(rows().map(labelOf)).toContain("sprite_0000.png");
  });

  it("holds the folder's background work back while it scrolls, until it has been still a while", async () => {
    vi.useFakeTimers();
    try {
      const thumbnails = new ThumbnailStore(null);
      render(<FolderNavList images={images} thumbnails={thumbnails} currentPath={null} disabled={false} onSelect={async () => {}} />);
      const list = document.querySelector(".folder-nav-list")!;
      let resumed = false;
      fireEvent.scroll(list);
      void thumbnails.resumed().then(() => (resumed = true));
      await vi.advanceTimersByTimeAsync(200);
      fireEvent.scroll(list);
      await vi.advanceTimersByTimeAsync(200);
      expect(resumed).toBe(false);
      await vi.advanceTimersByTimeAsync(100);
      expect(resumed).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("gives a row that scrolls back into the page the thumbnail image it showed, while the list still scrolls", () => {
    const thumbnails = new ThumbnailStore(null);
    thumbnails.set(new Map(images.slice(0, 5).map((image) => [image.fullPath, new Blob([image.name], { type: "image/png" })])));
    render(<FolderNavList images={images} thumbnails={thumbnails} currentPath={null} disabled={false} onSelect={async () => {}} />);
    const list = document.querySelector<HTMLElement>(".folder-nav-list")!;
    const firstImage = () => rows().find((row) => labelOf(row) === "sprite_0003.png")?.querySelector("img.nav-thumb");
    const shown = firstImage();
    expect(shown).toBeTruthy();
    list.scrollTop = 1000 * 44;
    fireEvent.scroll(list);
    expect(firstImage()).toBeUndefined();
    expect(shown!.isConnected).toBe(false);
    list.scrollTop = 0;
    fireEvent.scroll(list);
    expect(firstImage()).toBe(shown);
    expect(shown!.getAttribute("src")).toBe(thumbnails.get(images[3].fullPath));
  });
});
