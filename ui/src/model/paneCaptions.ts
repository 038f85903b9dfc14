// SPDX-License-Identifier: GPL-3.0-or-later
// The captions of the editor's left frames, which say truly what each shows.
import { downscaleApplies, type DownscaleStepState, type EditorSettings } from "./editorSettings";

// Step 1's Original frame enlarges at most this much, so the whole image being restored
// stays in view while the downscaled frame beside it is enlarged further.
export const ORIGINAL_MAX_ZOOM = 2;

/** The zoom a frame shows for the editor's `zoom`, capped at `maxZoom` where it has one. */
export function shownZoom(zoom: number, maxZoom?: number): number {
  return maxZoom === undefined ? zoom : Math.min(zoom, maxZoom);
}

/** The Original frame's caption: its size, and its own zoom where that is not the controls'. */
export function originalCaption(width: number, height: number, zoom: number): string {
  const caption = `Original (${width} x ${height})`;
  const shown = shownZoom(zoom, ORIGINAL_MAX_ZOOM);
  return shown === zoom ? caption : `${caption} · ${shown}x`;
}

/**
 * Post-processing's left frame: "Original" where the pipeline starts from the file,
 * "Downscaled" where Step 1 made it smaller, and "Trimmed" where Step 1 kept its size
 * and only cut its transparent borders.
 */
export function sourceCaption(settings: EditorSettings, ai: boolean, step: DownscaleStepState): string {
  if (!downscaleApplies(settings, ai, step)) return "Original";
  const sameSize = settings.downscaleTargetWidth === step.originalWidth && settings.downscaleTargetHeight === step.originalHeight;
  return sameSize && !ai ? "Trimmed" : "Downscaled";
}
