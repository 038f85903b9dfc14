// SPDX-License-Identifier: GPL-3.0-or-later
// The bulk panel's settings and the arguments of its batch run.
import { DEFAULT_CLEANUP_SETTINGS, cleanupRecords, type CleanupSettings } from "./cleanupSettings";

export interface BulkSettings extends CleanupSettings {
  downscaleEnabled: boolean;
}

export const DEFAULT_BULK_SETTINGS: BulkSettings = { ...DEFAULT_CLEANUP_SETTINGS, downscaleEnabled: false };

/** The outline thicknesses the panel accepts: whole numbers, as the editor's. */
export const OUTLINE_THICKNESS_RANGE = { min: 1, max: 10 } as const;

/** The arguments of batch_process_command, with the outline colour of the moment. */
export function batchArguments(paths: string[], workspacePath: string, settings: BulkSettings, outlineColor: string) {
  return {
    paths,
    workspacePath,
    downscaleEnabled: settings.downscaleEnabled,
    ...cleanupRecords(settings, outlineColor),
  };
}
