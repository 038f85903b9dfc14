// SPDX-License-Identifier: GPL-3.0-or-later
// How a status the page shows reads: a failure, a success, or neither (work under way,
// a cancelled run, a partial outcome). Failures are styled and announced as errors.
import type { BatchCompletePayload } from "./records";

export type StatusTone = "error" | "success" | "partial" | "neutral";

/** The editor's status line: its errors read "Error: …", its one success "Saved!". */
export function saveStatusTone(status: string): StatusTone {
  if (status.startsWith("Error: ")) return "error";
  return status === "Saved!" ? "success" : "neutral";
}

/** A finished batch run: nothing processed but files failed is a failure. */
export function batchResultTone(result: BatchCompletePayload): StatusTone {
  if (result.cancelled) return "neutral";
  if (result.failed === 0) return "success";
  return result.processed === 0 ? "error" : "partial";
}

/** A finished revert, by its counts. */
export function revertTone(outcome: { reverted: number; failed: number }): StatusTone {
  if (outcome.failed === 0) return "success";
  return outcome.reverted === 0 ? "error" : "partial";
}

/** The live-region role of a status: errors interrupt, everything else waits its turn. */
export function liveRole(tone: StatusTone): "alert" | "status" {
  return tone === "error" ? "alert" : "status";
}
