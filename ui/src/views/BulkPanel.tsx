// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { command } from "../bridge";
import { useBatchRun, type BatchOutcome } from "../hooks/useBatchRun";
import { useLatestRequest } from "../hooks/useLatestRequest";
import { DEFAULT_BULK_SETTINGS, OUTLINE_THICKNESS_RANGE, batchArguments, type BulkSettings } from "../model/bulkSettings";
import { ColorPicker, Range, Toggle } from "./controls";
import { useWindowKey } from "../hooks/keyboard";
import { useNumberField, wholeNumberIn } from "../model/numberField";
import { batchResultTone, liveRole, revertTone, type StatusTone } from "../model/statusTone";
import type { BatchRevertResult } from "../model/records";
import { relativePathOf } from "../model/workspaceFiles";
import BatchFileLists from "./BatchFileLists";
import "./BulkPanel.css";

export interface BulkPanelProps {
  paths: string[];
  workspacePath: string;
  includeSubfolders: boolean;
  outlineColor: string;
  onOutlineColorChange: (color: string) => void;
  onBusyChange: (busy: boolean) => void;
  onClose: () => void;
  /** Files of the folder may have changed: those a run rewrote, or (null) any of them. */
  onComplete: (changedPaths: readonly string[] | null) => void;
}

/** Runs the chosen steps over every listed image of the folder, follows the run and reverts it. */
export default function BulkPanel(props: BulkPanelProps) {
  const { paths, workspacePath, includeSubfolders, outlineColor, onBusyChange, onComplete } = props;
  const [settings, setSettings] = useState<BulkSettings>(() => ({ ...DEFAULT_BULK_SETTINGS }));
  const [errorsShown, setErrorsShown] = useState(false);
  const [manifestPresent, setManifestPresent] = useState(false);
  const [reverting, setReverting] = useState(false);
  const [revertOutcome, setRevertOutcome] = useState<{ reverted: number; failed: number } | null>(null);
  const { running, progress, result, errors, run, cancel, clearResult } = useBatchRun(() => setManifestPresent(true));

  // Read and written at once, so a second start in the same moment is refused.
  const operationGuard = useRef(false);
  // What takes the focus once a run or a revert has ended, as the buttons that had it are
  // disabled or gone: the run's result (its Revert All, else its Close), or the revert's outcome.
  const focusAfter = useRef<"result" | "revert" | null>(null);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focusAfter.current === null || running || reverting) return;
    const panel = root.current;
    const target =
      focusAfter.current === "revert"
        ? panel?.querySelector<HTMLElement>(".bulk-revert-result")
        : (panel?.querySelector<HTMLElement>(".bulk-result-actions .btn-revert") ??
          panel?.querySelector<HTMLElement>(".bulk-result-actions .btn") ??
          panel?.querySelector<HTMLElement>(".bulk-start"));
    focusAfter.current = null;
    target?.focus();
  });

  // Only the newest probe of a panel still shown sets manifest present.
  const latestProbe = useLatestRequest();
  const probeManifest = useCallback(() => {
    const current = latestProbe();
    command("batch_has_manifest_command", { workspacePath }).then(
      (present) => {
        if (current()) setManifestPresent(present === true);
      },
      () => {
        if (current()) setManifestPresent(false);
      },
    );
  }, [latestProbe, workspacePath]);
  useEffect(() => {
    probeManifest();
  }, [probeManifest]);

  const start = async () => {
    if (operationGuard.current || paths.length === 0) return;
    operationGuard.current = true;
    onBusyChange(true);
    setRevertOutcome(null);
    try {
      const end = await run(batchArguments(paths, workspacePath, settings, outlineColor));
      // A request that failed leaves the folder's list and the open image as they were;
      // a run that failed part-way may still have left a manifest, so it is asked for.
      if (end.succeeded) onComplete(end.rewritten);
      if (end.sent) probeManifest();
    } finally {
      operationGuard.current = false;
      focusAfter.current = "result";
      onBusyChange(false);
    }
  };

  const revert = async () => {
    if (operationGuard.current) return;
    operationGuard.current = true;
    onBusyChange(true);
    setReverting(true);
    try {
      let answer: BatchRevertResult | null = null;
      try {
        answer = await command("batch_revert_command", { workspacePath });
      } catch (error) {
        console.error("Revert failed:", error);
        setRevertOutcome({ reverted: 0, failed: 1 });
      }
      if (answer !== null) {
        setRevertOutcome({ reverted: answer.reverted, failed: answer.failed });
        setManifestPresent(false);
        clearResult();
        onComplete(null);
      }
    } finally {
      operationGuard.current = false;
      focusAfter.current = "revert";
      setReverting(false);
      onBusyChange(false);
    }
  };

  const change = (patch: Partial<BulkSettings>) => setSettings((s) => ({ ...s, ...patch }));
  const thicknessField = useNumberField(
    settings.outlineThickness,
    wholeNumberIn(OUTLINE_THICKNESS_RANGE.min, OUTLINE_THICKNESS_RANGE.max),
    (outlineThickness) => change({ outlineThickness }),
  );
  // A thickness typed that the field does not take would be dropped when a click leaves
  // the field, and the run would use the one before it; so no run starts while it shows.
  const thicknessRefused = settings.outlineEnabled && thicknessField["aria-invalid"] === true;

  // Escape closes the panel whenever its "Close" is enabled.
  useWindowKey(
    (event) => event.key === "Escape",
    () => {
      if (!running && !reverting) props.onClose();
    },
  );

  const revertButton = (sizeClass: string) => (
    <button type="button" className={`${sizeClass} btn-revert`} disabled={reverting} onClick={() => void revert()}>
      {reverting ? "Reverting..." : "Revert All"}
    </button>
  );

  return (
    <div className="bulk-panel" ref={root}>
      <div className="bulk-panel-header">
        <h3>Bulk Process</h3>
        <div className="bulk-header-actions">
          {manifestPresent && !running && revertButton("btn-small")}
          <button type="button" className="btn-small" disabled={running || reverting} onClick={props.onClose}>
            Close
          </button>
        </div>
      </div>

      {revertOutcome !== null && <RevertOutcome outcome={revertOutcome} />}

      {!running && result === null && (
        <div className="bulk-panel-settings">
          <Section>
            <Toggle className="bulk-toggle" label="Downscale (auto-detect per image)" checked={settings.downscaleEnabled} onChange={(v) => change({ downscaleEnabled: v })} />
            {settings.downscaleEnabled && (
              <p className="bulk-hint">Detects AI-upscaled images and downscales to native resolution. Non-AI images are skipped.</p>
            )}
          </Section>
          <Section>
            <Toggle className="bulk-toggle" label="Remove Background" checked={settings.backgroundEnabled} onChange={(v) => change({ backgroundEnabled: v })} />
            {settings.backgroundEnabled && (
              <div className="bulk-field">
                <label>Tolerance</label>
                <Range
                  label="Tolerance"
                  min={10}
                  max={60}
                  step={1}
                  value={settings.backgroundTolerance}
                  onChange={(backgroundTolerance) => change({ backgroundTolerance })}
                  format={String}
                  outputClassName="bulk-value"
                />
              </div>
            )}
          </Section>
          <div className="bulk-divider" />
          <Section>
            <Toggle className="bulk-toggle" label="Alpha Normalize" checked={settings.alphaEnabled} onChange={(v) => change({ alphaEnabled: v })} />
          </Section>
          <Section>
            <Toggle className="bulk-toggle" label="Color Merge" checked={settings.mergeEnabled} onChange={(v) => change({ mergeEnabled: v })} />
            {settings.mergeEnabled && (
              <div className="bulk-field">
                <label>Threshold</label>
                <Range
                  label="Threshold"
                  min={1}
                  max={10}
                  step={0.5}
                  value={settings.mergeThreshold}
                  onChange={(mergeThreshold) => change({ mergeThreshold })}
                  format={String}
                  outputClassName="bulk-value"
                />
              </div>
            )}
          </Section>
          <Section>
            <Toggle className="bulk-toggle" label="Outline" checked={settings.outlineEnabled} onChange={(v) => change({ outlineEnabled: v })} />
            {settings.outlineEnabled && (
              <div className="bulk-field">
                <label>Color</label>
                <ColorPicker label="Outline color" value={outlineColor} onChange={props.onOutlineColorChange} />
                <label htmlFor="bulk-thickness">Thickness</label>
                <input
                  type="number"
                  id="bulk-thickness"
                  min={OUTLINE_THICKNESS_RANGE.min}
                  max={OUTLINE_THICKNESS_RANGE.max}
                  step={1}
                  {...thicknessField}
                />
              </div>
            )}
          </Section>
          <div className="bulk-divider" />
          <div className="bulk-summary">
            Applying to <strong>{paths.length}</strong> image{paths.length === 1 ? "" : "s"}
            <p className="bulk-hint">{includeSubfolders ? "This folder and all subfolders" : "This folder only"}</p>
          </div>
          <button
            type="button"
            className="btn-primary bulk-start"
            disabled={reverting || paths.length === 0 || thicknessRefused}
            onClick={() => void start()}
          >
            Apply to All
          </button>
        </div>
      )}

      {running && progress !== null && (
        <div className="bulk-panel-progress">
          <div
            className="bulk-progress-bar"
            role="progressbar"
            aria-label="Files processed"
            aria-valuemin={0}
            aria-valuemax={progress.total}
            aria-valuenow={progress.index + 1}
          >
            <div
              className="bulk-progress-fill"
              style={{ width: `${progress.total > 0 ? ((progress.index + 1) / progress.total) * 100 : 0}%` }}
            />
          </div>
          <div className="bulk-progress-text">
            {progress.index + 1} / {progress.total}
          </div>
          <div className="bulk-progress-file" title={progress.currentFile}>
            {relativePathOf(progress.currentFile, workspacePath)}
          </div>
          <button type="button" className="btn-small" onClick={cancel}>
            Cancel
          </button>
        </div>
      )}

      {result !== null && !running && (
        <div className="bulk-panel-result">
          <ResultMessage result={result} />
          {errors.length > 0 && (
            <div className="bulk-errors">
              <button type="button" className="btn-tiny" onClick={() => setErrorsShown((shown) => !shown)}>
                {errorsShown ? "Hide" : "Show"} errors ({errors.length})
              </button>
              {errorsShown && (
                <ul className="bulk-error-list">
                  {errors.map((entry, i) => (
                    <li key={i}>
                      <strong>{relativePathOf(entry.file, workspacePath)}</strong>: {entry.error}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
          <BatchFileLists outcome={result} workspacePath={workspacePath} />
          <div className="bulk-result-actions">
            {manifestPresent && revertButton("btn")}
            <button type="button" className="btn" disabled={reverting} onClick={props.onClose}>
              Close
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

function Section({ children }: { children: ReactNode }) {
  return <div className="bulk-section">{children}</div>;
}

/** A status line's classes: its own, and its tone's state class where it has one. */
function toneClass(base: string, tone: StatusTone, classes: Partial<Record<StatusTone, string>>): string {
  const state = classes[tone];
  return state ? `${base} ${state}` : base;
}

/** The result line: the run's counts, then what it wrote as PNG and what it left as it was, where any. */
export function batchResultText(result: BatchOutcome): string {
  let text: string;
  if (result.cancelled) text = `Cancelled — ${result.processed} processed, ${result.failed} failed`;
  else if (result.failed === 0) text = `Done — ${result.processed} images processed`;
  else text = `Done — ${result.processed} processed, ${result.failed} failed`;
  const { skipped, writtenAsPng } = result;
  if (writtenAsPng.length > 0) text += `; ${writtenAsPng.length} written as PNG beside the original`;
  if (skipped.length > 0) text += `; ${skipped.length} skipped, left as ${skipped.length === 1 ? "it was" : "they were"}`;
  return text;
}

function ResultMessage({ result }: { result: BatchOutcome }) {
  const tone = batchResultTone(result);
  const text = batchResultText(result);
  const className = toneClass("bulk-result-message", tone, {
    success: "bulk-result-success",
    partial: "bulk-result-partial",
    error: "bulk-result-partial bulk-result-error",
  });
  return (
    <div className={className} role={liveRole(tone)}>
      {text}
    </div>
  );
}

function RevertOutcome({ outcome }: { outcome: { reverted: number; failed: number } }) {
  const tone = revertTone(outcome);
  const text =
    outcome.failed === 0 ? `Reverted ${outcome.reverted} images to originals` : `Reverted ${outcome.reverted}, failed ${outcome.failed}`;
  return (
    <div className={toneClass("bulk-revert-result", tone, { partial: "partial", error: "partial error" })} role={liveRole(tone)} tabIndex={-1}>
      {text}
    </div>
  );
}
