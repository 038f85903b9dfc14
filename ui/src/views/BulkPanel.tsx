import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { invoke, listen, type UnlistenFn } from "../bridge";
import { DEFAULT_BULK_SETTINGS, batchArguments, numberFieldValue, type BulkSettings } from "./bulkSettings";
import { errorText } from "./errorText";
import type { BatchCompletePayload, BatchProgressPayload, BatchRevertResult } from "./records";
import { relativePathOf } from "./workspaceFiles";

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

interface BulkProgress {
  index: number;
  total: number;
  currentFile: string;
}

interface ErrorEntry {
  file: string;
  error: string;
}

/** Runs the chosen steps over every listed image of the folder, follows the run and reverts it. */
export default function BulkPanel(props: BulkPanelProps) {
  const { paths, workspacePath, includeSubfolders, outlineColor, onBusyChange, onComplete } = props;
  const [settings, setSettings] = useState<BulkSettings>(() => ({ ...DEFAULT_BULK_SETTINGS }));
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BulkProgress | null>(null);
  const [result, setResult] = useState<BatchCompletePayload | null>(null);
  const [errors, setErrors] = useState<ErrorEntry[]>([]);
  const [errorsShown, setErrorsShown] = useState(false);
  const [manifestPresent, setManifestPresent] = useState(false);
  const [reverting, setReverting] = useState(false);
  const [revertOutcome, setRevertOutcome] = useState<{ reverted: number; failed: number } | null>(null);

  // Read and written at once, so a second start in the same moment is refused.
  const operationGuard = useRef(false);
  const runSent = useRef(false);
  const cancelRequested = useRef(false);
  // The files the current run has rewritten, as its events name them.
  const rewritten = useRef<string[]>([]);
  const listenersReady = useRef<Promise<void>>(Promise.resolve());

  // Only the newest probe of a panel still shown sets manifest present.
  const probes = useRef(0);
  const probeManifest = useCallback(() => {
    const probe = ++probes.current;
    const current = () => probe === probes.current;
    invoke<unknown>("batch_has_manifest_command", { workspacePath }).then(
      (present) => {
        if (current()) setManifestPresent(present === true);
      },
      () => {
        if (current()) setManifestPresent(false);
      },
    );
  }, [workspacePath]);
  useEffect(() => {
    probeManifest();
    return () => {
      probes.current++;
    };
  }, [probeManifest]);

  // Both batch events are subscribed before any run is sent, so none of its events is missed.
  useEffect(() => {
    let closed = false;
    const ends: UnlistenFn[] = [];
    const end = (fn: UnlistenFn) => {
      fn().catch((error) => console.error("Failed to stop listening for batch events:", error));
    };
    const subscribe = <T,>(event: string, apply: (payload: T) => void) =>
      listen<T>(event, (e) => {
        if (!closed) apply(e.payload);
      }).then((fn) => {
        if (closed) end(fn);
        else ends.push(fn);
      });
    const ready = Promise.all([
      subscribe<BatchProgressPayload>("batch-progress", (p) => {
        if (p.status === "processing") setProgress({ index: p.index, total: p.total, currentFile: p.current_file });
        else if (p.status === "done") rewritten.current.push(p.current_file);
        else if (p.status === "error" && p.error) setErrors((list) => [...list, { file: p.current_file, error: p.error as string }]);
      }),
      subscribe<BatchCompletePayload>("batch-complete", (p) => {
        setResult({ processed: p.processed, failed: p.failed, cancelled: p.cancelled });
        setManifestPresent(true);
      }),
    ]).then(() => undefined);
    ready.catch((error) => console.error("Batch listeners unavailable:", error));
    listenersReady.current = ready;
    return () => {
      closed = true;
      ends.forEach(end);
    };
  }, []);

  const start = async () => {
    if (operationGuard.current || paths.length === 0) return;
    operationGuard.current = true;
    runSent.current = false;
    cancelRequested.current = false;
    rewritten.current = [];
    onBusyChange(true);
    setRunning(true);
    setResult(null);
    setRevertOutcome(null);
    setErrors([]);
    setProgress({ index: 0, total: paths.length, currentFile: "" });
    const args = batchArguments(paths, workspacePath, settings, outlineColor);
    try {
      let sent = false;
      try {
        await listenersReady.current;
        if (cancelRequested.current) {
          setResult({ processed: 0, failed: 0, cancelled: true });
        } else {
          runSent.current = sent = true;
          await invoke("batch_process_command", args);
        }
      } catch (error) {
        setResult({ processed: 0, failed: paths.length, cancelled: false });
        setErrors((list) => [...list, { file: workspacePath, error: errorText(error) }]);
        console.error("Batch process failed:", error);
      }
      // A run that failed part-way may have rewritten files and backed them up, so
      // the folder and the manifest are read again after every run that was sent.
      if (sent) {
        onComplete(rewritten.current);
        probeManifest();
      }
    } finally {
      operationGuard.current = false;
      runSent.current = false;
      setRunning(false);
      setProgress(null);
      onBusyChange(false);
    }
  };

  const cancel = () => {
    cancelRequested.current = true;
    if (runSent.current) {
      invoke("batch_cancel_command", {}).catch((error) => console.error("Failed to cancel:", error));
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
        answer = await invoke<BatchRevertResult>("batch_revert_command", { workspacePath });
      } catch (error) {
        console.error("Revert failed:", error);
        setRevertOutcome({ reverted: 0, failed: 1 });
      }
      if (answer !== null) {
        setRevertOutcome({ reverted: answer.reverted, failed: answer.failed });
        setManifestPresent(false);
        setResult(null);
        onComplete(null);
      }
    } finally {
      operationGuard.current = false;
      setReverting(false);
      onBusyChange(false);
    }
  };

  const change = (patch: Partial<BulkSettings>) => setSettings((s) => ({ ...s, ...patch }));

  const revertButton = (sizeClass: string) => (
    <button type="button" className={`${sizeClass} btn-revert`} disabled={reverting} onClick={() => void revert()}>
      {reverting ? "Reverting..." : "Revert All"}
    </button>
  );

  return (
    <div className="bulk-panel">
      <div className="bulk-panel-header">
        <h3>Bulk Process</h3>
        <div className="bulk-header-actions">
          {manifestPresent && !running && revertButton("btn-small")}
          <button type="button" className="btn-small" disabled={running || reverting} onClick={props.onClose}>
            Close
          </button>
        </div>
      </div>

      {revertOutcome !== null && (
        <div className={"bulk-revert-result" + (revertOutcome.failed > 0 ? " partial" : "")}>
          {revertOutcome.failed === 0
            ? `Reverted ${revertOutcome.reverted} images to originals`
            : `Reverted ${revertOutcome.reverted}, failed ${revertOutcome.failed}`}
        </div>
      )}

      {!running && result === null && (
        <div className="bulk-panel-settings">
          <Section>
            <Toggle label="Downscale (auto-detect per image)" checked={settings.downscaleEnabled} onChange={(v) => change({ downscaleEnabled: v })} />
            {settings.downscaleEnabled && (
              <p className="bulk-hint">Detects AI-upscaled images and downscales to native resolution. Non-AI images are skipped.</p>
            )}
          </Section>
          <Section>
            <Toggle label="Remove Background" checked={settings.backgroundEnabled} onChange={(v) => change({ backgroundEnabled: v })} />
            {settings.backgroundEnabled && (
              <div className="bulk-field">
                <label>Tolerance</label>
                <input
                  type="range"
                  aria-label="Tolerance"
                  min={10}
                  max={60}
                  step={1}
                  value={settings.backgroundTolerance}
                  onChange={(e) => change({ backgroundTolerance: Number(e.target.value) })}
                />
                <span className="bulk-value">{settings.backgroundTolerance}</span>
              </div>
            )}
          </Section>
          <div className="bulk-divider" />
          <Section>
            <Toggle label="Alpha Normalize" checked={settings.alphaEnabled} onChange={(v) => change({ alphaEnabled: v })} />
          </Section>
          <Section>
            <Toggle label="Color Merge" checked={settings.mergeEnabled} onChange={(v) => change({ mergeEnabled: v })} />
            {settings.mergeEnabled && (
              <div className="bulk-field">
                <label>Threshold</label>
                <input
                  type="range"
                  aria-label="Threshold"
                  min={1}
                  max={10}
                  step={0.5}
                  value={settings.mergeThreshold}
                  onChange={(e) => change({ mergeThreshold: Number(e.target.value) })}
                />
                <span className="bulk-value">{String(settings.mergeThreshold)}</span>
              </div>
            )}
          </Section>
          <Section>
            <Toggle label="Outline" checked={settings.outlineEnabled} onChange={(v) => change({ outlineEnabled: v })} />
            {settings.outlineEnabled && (
              <div className="bulk-field">
                <label>Color</label>
                <input
                  type="color"
                  aria-label="Outline color"
                  value={outlineColor}
                  onChange={(e) => props.onOutlineColorChange(e.target.value)}
                />
                <label>Thickness</label>
                <input
                  type="number"
                  aria-label="Thickness"
                  min={1}
                  max={5}
                  value={settings.outlineThickness}
                  onChange={(e) => change({ outlineThickness: numberFieldValue(e.target.value) })}
                />
              </div>
            )}
          </Section>
          <div className="bulk-divider" />
          <div className="bulk-summary">
            Applying to <strong>{paths.length}</strong> image{paths.length === 1 ? "" : "s"}
            <p className="bulk-hint">{includeSubfolders ? "This folder and all subfolders" : "This folder only"}</p>
          </div>
          <button type="button" className="btn-primary bulk-start" disabled={reverting || paths.length === 0} onClick={() => void start()}>
            Apply to All
          </button>
        </div>
      )}

      {running && progress !== null && (
        <div className="bulk-panel-progress">
          <div className="bulk-progress-bar">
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

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label className="bulk-toggle">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function ResultMessage({ result }: { result: BatchCompletePayload }) {
  if (result.cancelled) {
    return <div className="bulk-result-message">{`Cancelled — ${result.processed} processed, ${result.failed} failed`}</div>;
  }
  if (result.failed === 0) {
    return <div className="bulk-result-message bulk-result-success">{`Done — ${result.processed} images processed`}</div>;
  }
  return <div className="bulk-result-message bulk-result-partial">{`Done — ${result.processed} processed, ${result.failed} failed`}</div>;
}
