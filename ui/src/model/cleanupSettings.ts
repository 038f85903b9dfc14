// SPDX-License-Identifier: GPL-3.0-or-later
// The clean-up steps after the downscale, as the editor and the bulk panel both set them,
// and the records a preview, a save or a batch run sends for them.
import { hexToRgba } from "./outlineColor";
import type { AlphaSettings, BackgroundSettings, MergeSettings, OutlineSettings } from "./records";

export interface CleanupSettings {
  backgroundEnabled: boolean;
  backgroundTolerance: number;
  alphaEnabled: boolean;
  alphaLowCutoff: number;
  alphaHighMin: number;
  mergeEnabled: boolean;
  mergeThreshold: number;
  outlineEnabled: boolean;
  outlineThickness: number;
}

export const DEFAULT_CLEANUP_SETTINGS: CleanupSettings = {
  backgroundEnabled: false,
  backgroundTolerance: 30,
  alphaEnabled: true,
  alphaLowCutoff: 200,
  alphaHighMin: 200,
  mergeEnabled: true,
  mergeThreshold: 3,
  outlineEnabled: true,
  outlineThickness: 1,
};

export interface CleanupRecords {
  backgroundSettings: BackgroundSettings | null;
  alphaSettings: AlphaSettings | null;
  mergeSettings: MergeSettings | null;
  outlineSettings: OutlineSettings | null;
}

/** The background removal's record: null when the step is off, as every step that is off is sent. */
export function backgroundRecord(settings: Pick<CleanupSettings, "backgroundEnabled" | "backgroundTolerance">): BackgroundSettings | null {
  return settings.backgroundEnabled ? { tolerance: settings.backgroundTolerance } : null;
}

/** The four clean-up records, with the outline colour of the moment. */
export function cleanupRecords(settings: CleanupSettings, outlineColor: string): CleanupRecords {
  return {
    backgroundSettings: backgroundRecord(settings),
    alphaSettings: settings.alphaEnabled ? { low_cutoff: settings.alphaLowCutoff, high_min: settings.alphaHighMin, high_max: 255 } : null,
    mergeSettings: settings.mergeEnabled ? { threshold: settings.mergeThreshold } : null,
    outlineSettings: settings.outlineEnabled
      ? { color: hexToRgba(outlineColor), connectivity: "four", thickness: settings.outlineThickness, edge_transparent_cutoff: 0 }
      : null,
  };
}
