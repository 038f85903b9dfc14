// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { DEFAULT_EDITOR_SETTINGS, INITIAL_STEP_STATE, type EditorSettings } from "./editorSettings";
import { originalCaption, shownZoom, sourceCaption } from "./paneCaptions";

describe("the Original frame's zoom", () => {
  it.each([
    [1, "Original (256 x 256)"],
    [2, "Original (256 x 256)"],
    [3, "Original (256 x 256) · 2x"],
    [4, "Original (256 x 256) · 2x"],
    [16, "Original (256 x 256) · 2x"],
  ])("at the editor's zoom %i the caption reads %s", (zoom, caption) => {
    expect(originalCaption(256, 256, zoom)).toBe(caption);
  });

  it("caps only a frame that has a cap", () => {
    expect([shownZoom(8), shownZoom(8, 2), shownZoom(1, 2)]).toEqual([8, 2, 1]);
  });
});

describe("post-processing's source caption", () => {
  const step = { ...INITIAL_STEP_STATE, originalWidth: 40, originalHeight: 30, confirmed: true };
  const confirmed = (patch: Partial<EditorSettings>) => ({
    ...DEFAULT_EDITOR_SETTINGS,
    downscaleTargetWidth: 40,
    downscaleTargetHeight: 30,
    ...patch,
  });
  it.each([
    ["a native confirmed at its size, trimmed", confirmed({}), false, "Trimmed"],
    ["a native confirmed smaller", confirmed({ downscaleTargetWidth: 20, downscaleTargetHeight: 15 }), false, "Downscaled"],
    ["a native at its size untrimmed", confirmed({ downscaleAutoTrim: false }), false, "Original"],
    ["a skipped image", confirmed({ downscaleEnabled: false }), false, "Original"],
    ["an upscale confirmed", confirmed({ downscaleTargetWidth: 10, downscaleTargetHeight: 8 }), true, "Downscaled"],
  ] as const)("%s reads %s", (_name, settings, ai, caption) => {
    expect(sourceCaption(settings, ai, step)).toBe(caption);
  });
});
