// SPDX-License-Identifier: GPL-3.0-or-later
// The scale analysis of an image picked in the folder's list, asked for at the pick: the
// editor that then opens for it takes that answer instead of asking again, so the back
// end analyses the image while the page reads it and lays the editor out.
import { command } from "../bridge";
import type { ScaleDetectionResult } from "./records";

let early: { path: string; result: Promise<ScaleDetectionResult> } | null = null;

function detect(path: string): Promise<ScaleDetectionResult> {
  return command("detect_scale_command", { inputPath: path });
}

/** Starts the analysis of the image at `path` for the editor about to open it. */
export function startScaleDetection(path: string): void {
  const result = detect(path);
  // A failure reaches the editor that takes it; one that nobody takes is dropped.
  result.catch(() => {});
  early = { path, result };
}

/** Drops the analysis started for `path`: no editor opens for it after all. */
export function dropScaleDetection(path: string): void {
  if (early?.path === path) early = null;
}

/** The analysis of the image at `path`: the one started for it, taken once, or a new one. */
export function scaleDetection(path: string): Promise<ScaleDetectionResult> {
  const started = early;
  early = null;
  return started?.path === path ? started.result : detect(path);
}
