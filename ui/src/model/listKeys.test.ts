// SPDX-License-Identifier: GPL-3.0-or-later
import { listKeyTarget, nameParts, rowWindow, rowsPerPage, scrollToShow } from "./listKeys";

describe("listKeyTarget", () => {
  it.each([
    ["ArrowDown", 3, 4],
    ["ArrowUp", 3, 2],
    ["ArrowUp", 0, 0],
    ["ArrowDown", 9, 9],
    ["PageDown", 3, 7],
    ["PageDown", 8, 9],
    ["PageUp", 3, 0],
    ["PageUp", 9, 5],
    ["Home", 6, 0],
    ["End", 2, 9],
  ])("%s from %i in ten entries, four in view, goes to %i", (key, from, to) => {
    expect(listKeyTarget(key, from, 10, 4)).toBe(to);
  });

  it("takes no other key, and none in an empty list", () => {
    expect(listKeyTarget("a", 3, 10, 4)).toBeNull();
    expect(listKeyTarget("Enter", 3, 10, 4)).toBeNull();
    expect(listKeyTarget("End", 0, 0, 4)).toBeNull();
  });

  it("moves a page by one entry at least", () => {
    expect(listKeyTarget("PageDown", 3, 10, 0)).toBe(4);
  });
});

describe("rowWindow", () => {
  // Rows of 10 px, a view of 35 px, two rows of margin.
  it.each([
    ["at the top", 0, 100, 0, 6],
    ["part way, cut rows counted", 45, 100, 2, 10],
    ["at the end", 965, 100, 94, 100],
    ["scrolled past the end (overscroll)", 1200, 100, 100, 100],
    ["above the top (overscroll)", -30, 100, 0, 6],
    ["a list shorter than the view", 0, 3, 0, 3],
    ["an empty list", 0, 0, 0, 0],
  ])("%s", (_, scrollTop, count, first, end) => {
    expect(rowWindow(scrollTop, 35, 10, count, 2)).toEqual({ first, end });
  });

  it("covers every row that meets the view, wherever the view lies", () => {
    for (let top = 0; top < 1000; top += 7) {
      const { first, end } = rowWindow(top, 35, 10, 100, 0);
      expect(first).toBe(Math.floor(top / 10));
      expect(end).toBe(Math.min(100, Math.ceil((top + 35) / 10)));
    }
  });
});

describe("scrollToShow", () => {
  // Rows of 10 px, a view of 35 px scrolled to 50, 2 px of room.
  it.each([
    ["a row wholly in view stays", 6, null],
    ["a row above comes to the top", 2, 18],
    ["a row partly above comes to the top", 5, 48],
    ["a row below comes to the bottom", 12, 97],
    ["a row partly below comes to the bottom", 8, 57],
    ["the first row shows the room above it", 0, -2],
  ])("%s", (_, index, to) => {
    expect(scrollToShow(index, 50, 35, 10, 2)).toBe(to);
  });

  it("shows a row's top when the view is lower than a row", () => {
    expect(scrollToShow(3, 0, 8, 10, 0)).toBe(30);
  });
});

describe("rowsPerPage", () => {
  it.each([
    [440, 44, 9],
    [450, 44, 9],
    [44, 44, 1],
    [0, 44, 1],
  ])("a view of %i px with rows of %i px pages by %i", (view, row, page) => {
    expect(rowsPerPage(view, row)).toBe(page);
  });
});

describe("nameParts", () => {
  it.each([
    ["crawl_main_0384_05.jpg", "crawl_main_0", "384_05.jpg"],
    ["crawl_main_0384_05.png", "crawl_main_0", "384_05.png"],
    ["sub/frame_0001.webp", "sub/fram", "e_0001.webp"],
    ["a.png", "", "a.png"],
    ["noextension_name", "noextensio", "n_name"],
  ])("%s keeps %s before the cut and %s in view", (name, head, tail) => {
    const parts = nameParts(name);
    expect(parts).toEqual({ head, tail });
    expect(parts.head + parts.tail).toBe(name);
  });
});
