// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { DEFAULT_EDITOR_SETTINGS, INITIAL_STEP_STATE, pipelineRecords, processedPathOf, targetCaption, versionRecord } from "./editorSettings";

// An image of 168 x 168 whose analysis found a scale of 6.
const step = { ...INITIAL_STEP_STATE, originalWidth: 168, originalHeight: 168, detectedScale: 6, confirmed: true };

describe("the downscale of previews and saves", () => {
  it.each([
    ["an AI image confirmed at its native size", true, true, [28, 28], { target_width: 28, target_height: 28 }],
    ["an AI image confirmed at its own size", true, true, [168, 168], { target_width: 168, target_height: 168 }],
    ["an AI image confirmed with a width of 0", true, true, [0, 28], { target_height: 28 }],
    ["an AI image skipped", true, false, [28, 28], null],
    ["an image not judged upscaled, confirmed at another size", false, true, [28, 28], { target_width: 28, target_height: 28 }],
    ["an image not judged upscaled, confirmed with one side changed", false, true, [168, 84], { target_width: 168, target_height: 84 }],
    ["an image not judged upscaled, confirmed at its own size", false, true, [168, 168], null],
    ["an image not judged upscaled, skipped after another size was typed", false, false, [28, 28], null],
  ] as const)("%s", (_name, ai, confirmedWithSize, [width, height], sizes) => {
    const settings = {
      ...DEFAULT_EDITOR_SETTINGS,
      downscaleEnabled: confirmedWithSize,
      downscaleTargetWidth: width,
      downscaleTargetHeight: height,
      downscaleAutoTrim: false,
    };
    const records = pipelineRecords(settings, "#110602", ai, step, { autoTrim: false, width, height });
    expect(records.downscaleSettings).toEqual(sizes === null ? null : { enabled: true, auto_trim: false, ...sizes });
    const version = versionRecord(settings, "#110602", ai, step, new Date(0));
    expect([version.version_type, version.downscale_settings]).toEqual(
      sizes === null ? ["post_processed", undefined] : ["downscaled", { detected_scale: 6, auto_trim: false, pad_canvas: null }],
    );
  });

  it("trims an image not judged upscaled, confirmed at its own size with auto-trim on, as Step 1 showed", () => {
    const settings = { ...DEFAULT_EDITOR_SETTINGS, downscaleTargetWidth: 168, downscaleTargetHeight: 168, downscaleAutoTrim: true };
    const records = pipelineRecords(settings, "#110602", false, step, { autoTrim: true, width: 168, height: 168 });
    expect(records.downscaleSettings).toEqual({ enabled: true, auto_trim: true, target_width: 168, target_height: 168 });
  });
});

describe("targetCaption", () => {
  it.each([
    [16, 16, null, true, "Target (16 x 16)"],
    [16, 16, { width: 16, height: 16 }, true, "Target (16 x 16)"],
    [16, 16, { width: 12, height: 13 }, true, "Target (16 x 16) → 12 x 13 after trim"],
    [64, 64, { width: 16, height: 16 }, false, "Target (64 x 64) → 16 x 16 (not enlarged)"],
  ] as const)("%d x %d made as %j (trim %s) reads %s", (width, height, made, trim, caption) => {
    expect(targetCaption(width, height, made, trim)).toBe(caption);
  });
});

describe("processedPathOf", () => {
  it.each([
    ["/art/hero.png", "/art/hero_processed.png"],
    ["/art/hero.webp", "/art/hero_processed.webp"],
    ["/art/hero.bmp", "/art/hero_processed.bmp"],
    // JPEG cannot hold the result: the name offered is a PNG's.
    ["/art/hero.jpg", "/art/hero_processed.png"],
    ["C:\\art\\Hero.JPEG", "C:\\art\\Hero_processed.png"],
    ["/art/hero", "/art/hero_processed"],
  ])("offers %s as %s", (path, offered) => {
    expect(processedPathOf(path)).toBe(offered);
  });
});
