// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { batchResultTone, revertTone, saveStatusTone } from "./statusTone";

describe("status tones", () => {
  it.each([
    ["Saving...", "neutral"],
    ["Backing up original...", "neutral"],
    ["Saved!", "success"],
    ["Error: Image error: unknown format", "error"],
    ["Error: JPEG files cannot hold the result", "error"],
  ] as const)("the editor's %j is %s", (status, tone) => {
    expect(saveStatusTone(status)).toBe(tone);
  });

  it.each([
    [{ processed: 3, failed: 0, cancelled: false }, "success"],
    [{ processed: 0, failed: 0, cancelled: false }, "success"],
    [{ processed: 2, failed: 1, cancelled: false }, "partial"],
    [{ processed: 0, failed: 21, cancelled: false }, "error"],
    [{ processed: 0, failed: 2, cancelled: true }, "neutral"],
  ] as const)("a run ending %j is %s", (result, tone) => {
    expect(batchResultTone(result)).toBe(tone);
  });

  it.each([
    [{ reverted: 4, failed: 0 }, "success"],
    [{ reverted: 3, failed: 1 }, "partial"],
    [{ reverted: 0, failed: 1 }, "error"],
  ] as const)("a revert of %j is %s", (outcome, tone) => {
    expect(revertTone(outcome)).toBe(tone);
  });

});
