// SPDX-License-Identifier: GPL-3.0-or-later
// The bulk panel's settings and the arguments of its batch run.
import { alphaRecord, backgroundRecord, mergeRecord, outlineRecord } from "./records";

export interface BulkSettings {
  downscaleEnabled: boolean;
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

export const DEFAULT_BULK_SETTINGS: BulkSettings = {
  downscaleEnabled: false,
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

/** The outline thicknesses the panel accepts: whole numbers, as the editor's. */
export const OUTLINE_THICKNESS_RANGE = { min: 1, max: 10 } as const;

/** The arguments of batch_process_command, with the outline colour of the moment. */
export function batchArguments(paths: string[], workspacePath: string, settings: BulkSettings, outlineColor: string) {
  return {
    paths,
    workspacePath,
    downscaleEnabled: settings.downscaleEnabled,
    backgroundSettings: backgroundRecord(settings.backgroundEnabled, settings.backgroundTolerance),
    alphaSettings: alphaRecord(settings.alphaEnabled, settings.alphaLowCutoff, settings.alphaHighMin),
    mergeSettings: mergeRecord(settings.mergeEnabled, settings.mergeThreshold),
    outlineSettings: outlineRecord(settings.outlineEnabled, outlineColor, settings.outlineThickness),
  };
}
