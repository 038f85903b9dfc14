// SPDX-License-Identifier: GPL-3.0-or-later
import { listKeyTarget, nameParts } from "./listKeys";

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
