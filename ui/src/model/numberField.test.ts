// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { parseSize } from "./editorSettings";
import { shownText, wholeNumberIn } from "./numberField";

describe("a number field's text", () => {
  const thickness = wholeNumberIn(1, 10);
  it.each([
    // A cleared size field stays empty (it reads as 0), and what is typed next shows as typed.
    ["", 0, parseSize, ""],
    ["16", 16, parseSize, "16"],
    ["21.7", 21, parseSize, "21.7"],
    // A size set elsewhere ("+", Reset) replaces the typed text.
    ["21.7", 22, parseSize, "22"],
    ["16", 12, parseSize, "12"],
    // Text that is not acceptable stays, so the user sees what is wrong.
    ["2.5", 1, thickness, "2.5"],
    ["11", 4, thickness, "11"],
    ["7", 7, thickness, "7"],
    ["7", 3, thickness, "3"],
  ])("typed %j with the value %d shows %j", (typed, value, read, shown) => {
    expect(shownText(typed, value, read)).toBe(shown);
  });

  it.each([
    ["1", 1],
    ["10", 10],
    [" 7 ", 7],
    ["+3", 3],
    ["0", null],
    ["11", null],
    ["2.5", null],
    ["3.0", null],
    ["1e1", null],
    ["", null],
    ["-1", null],
  ])("reads the thickness %j as %j", (text, value) => {
    expect(thickness(text)).toBe(value);
  });
});
