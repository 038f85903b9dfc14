// SPDX-License-Identifier: GPL-3.0-or-later
// The image editor's settings and step state, and the records its previews and saves send.
import { DEFAULT_CLEANUP_SETTINGS, cleanupRecords, type CleanupRecords, type CleanupSettings } from "./cleanupSettings";
import { hexToRgba } from "./outlineColor";
import type { ImageVersion } from "./records";

export interface EditorSettings extends CleanupSettings {
  downscaleEnabled: boolean;
  downscaleAutoTrim: boolean;
  downscaleTargetWidth: number | null;
  downscaleTargetHeight: number | null;
}

export const DEFAULT_EDITOR_SETTINGS: EditorSettings = {
  ...DEFAULT_CLEANUP_SETTINGS,
  downscaleEnabled: true,
  downscaleAutoTrim: true,
  downscaleTargetWidth: null,
  downscaleTargetHeight: null,
};

export interface DownscaleStepState {
  originalWidth: number;
  originalHeight: number;
  detectedScale: number;
  /** The analysis's native size, its count of cells on each axis: where "Reset" goes back to. */
  suggestedWidth: number;
  suggestedHeight: number;
  targetWidth: number;
  targetHeight: number;
  autoTrim: boolean;
  confirmed: boolean;
}

export const INITIAL_STEP_STATE: DownscaleStepState = {
  originalWidth: 0,
  originalHeight: 0,
  detectedScale: 1,
  suggestedWidth: 0,
  suggestedHeight: 0,
  targetWidth: 0,
  targetHeight: 0,
  autoTrim: true,
  confirmed: false,
};

/** A size field's text as a decimal integer: its leading digits and sign; no integer counts as 0. */
export function parseSize(text: string): number {
  const value = parseInt(text, 10);
  return Number.isNaN(value) ? 0 : value;
}

export interface PreviewDownscaleSettings {
  enabled: true;
  auto_trim: boolean;
  target_width?: number;
  target_height?: number;
}

export interface PipelineRecords extends CleanupRecords {
  downscaleSettings: PreviewDownscaleSettings | null;
}

/**
 * Whether previews and saves downscale: Confirm applies what Step 1 previews. That is an
 * AI-upscaled image, any image confirmed at a size other than its own, and any image
 * confirmed with auto-trim on; only an image confirmed at its own size untrimmed keeps it.
 */
export function downscaleApplies(settings: EditorSettings, ai: boolean, step: DownscaleStepState): boolean {
  if (!settings.downscaleEnabled) return false;
  if (ai || settings.downscaleAutoTrim) return true;
  const { downscaleTargetWidth: width, downscaleTargetHeight: height } = settings;
  return width !== null && height !== null && (width !== step.originalWidth || height !== step.originalHeight);
}

/**
 * Step 1's caption of the target: the size asked for and, where the back end's result
 * has another size (trimmed, or an image not enlarged), the size that is saved.
 */
export function targetCaption(width: number, height: number, made: { width: number; height: number } | null, autoTrim: boolean): string {
  const asked = `Target (${width} x ${height})`;
  if (made === null || (made.width === width && made.height === height)) return asked;
  return `${asked} → ${made.width} x ${made.height} ${autoTrim ? "after trim" : "(not enlarged)"}`;
}

/**
 * The five records of a preview or a save. The preview takes its downscale from Step 1's
 * state, the save from the values copied at Confirm. A size of 0 or null is left out, so
 * the back end detects the scale itself.
 */
export function pipelineRecords(
  settings: EditorSettings,
  outlineColor: string,
  ai: boolean,
  step: DownscaleStepState,
  downscale: { autoTrim: boolean; width: number | null; height: number | null },
): PipelineRecords {
  let downscaleSettings: PreviewDownscaleSettings | null = null;
  if (downscaleApplies(settings, ai, step)) {
    downscaleSettings = { enabled: true, auto_trim: downscale.autoTrim };
    if (downscale.width !== null && downscale.width !== 0) downscaleSettings.target_width = downscale.width;
    if (downscale.height !== null && downscale.height !== 0) downscaleSettings.target_height = downscale.height;
  }
  return {
    downscaleSettings,
    ...cleanupRecords(settings, outlineColor),
  };
}

/** The version record that a save in a workspace adds to the state document. */
export function versionRecord(
  settings: EditorSettings,
  outlineColor: string,
  ai: boolean,
  step: DownscaleStepState,
  now: Date,
): ImageVersion {
  const downscaled = downscaleApplies(settings, ai, step);
  return {
    id: "v" + now.getTime(),
    version_type: downscaled ? "downscaled" : "post_processed",
    cache_path: null,
    parent: "v1",
    post_process_settings: {
      alpha_enabled: settings.alphaEnabled,
      alpha_low_cutoff: settings.alphaEnabled ? settings.alphaLowCutoff : null,
      alpha_high_min: settings.alphaEnabled ? settings.alphaHighMin : null,
      merge_enabled: settings.mergeEnabled,
      merge_threshold: settings.mergeEnabled ? settings.mergeThreshold : null,
      outline_enabled: settings.outlineEnabled,
      outline_color: settings.outlineEnabled ? hexToRgba(outlineColor) : null,
      outline_thickness: settings.outlineEnabled ? settings.outlineThickness : null,
    },
    ...(downscaled && { downscale_settings: { detected_scale: step.detectedScale, auto_trim: settings.downscaleAutoTrim, pad_canvas: null } }),
    created: now.toISOString(),
  };
}

/** The image's path inside the workspace, with the path's own separators. */
export function workspaceRelativePath(imagePath: string, workspacePath: string): string {
  return imagePath.replace(workspacePath, "").replace(/^[\\/]/, "");
}

/** Whether a file of this path's format can hold the editor's result: JPEG keeps no alpha. */
export function formatHoldsResult(path: string): boolean {
  return !/\.jpe?g$/i.test(path);
}

/**
 * The default path that "Save As..." offers: "_processed" before the last ".", and the
 * extension ".png" where the source's format cannot hold the result.
 */
export function processedPathOf(imagePath: string): string {
  const dot = imagePath.lastIndexOf(".");
  if (dot < 0) return imagePath + "_processed";
  const extension = formatHoldsResult(imagePath) ? imagePath.slice(dot) : ".png";
  return imagePath.slice(0, dot) + "_processed" + extension;
}
