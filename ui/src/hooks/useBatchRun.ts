// SPDX-License-Identifier: GPL-3.0-or-later
// A batch run over a folder's images, followed through its events until it ends.
import { useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { command, listen, type UnlistenFn } from "../bridge";
import type { batchArguments } from "../model/bulkSettings";
import { errorText } from "../model/errorText";
import type { BatchCompletePayload, BatchProgressPayload } from "../model/records";

export type BatchArguments = ReturnType<typeof batchArguments>;

export interface BatchProgress {
  index: number;
  total: number;
  currentFile: string;
}

export interface BatchError {
  file: string;
  error: string;
}

/**
 * A run's outcome: the counts of its "batch-complete", and the files it left as they
 * were (no step applied to them) and those whose result it wrote as a new PNG beside
 * them (counted in `processed`), as its events named them.
 */
export interface BatchOutcome extends BatchCompletePayload {
  skipped: string[];
  writtenAsPng: string[];
}

/** How a run ended: whether its request was sent, whether it succeeded, and the files it rewrote. */
export interface BatchRunEnd {
  sent: boolean;
  succeeded: boolean;
  rewritten: readonly string[];
}

/**
 * Subscribes to the run's events for as long as the view is shown, sends runs, cancels
 * them, and keeps their progress, outcome and per-file errors. `onCompleteEvent` is
 * called when a run reports that it has ended, before its request answers.
 */
export function useBatchRun(onCompleteEvent: () => void) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BatchProgress | null>(null);
  const [result, setResult] = useState<BatchOutcome | null>(null);
  const [errors, setErrors] = useState<BatchError[]>([]);

  const runSent = useRef(false);
  const cancelRequested = useRef(false);
  // The files the current run has rewritten, as its events name them.
  const rewritten = useRef<string[]>([]);
  const named = useRef<{ skipped: string[]; writtenAsPng: string[] }>({ skipped: [], writtenAsPng: [] });
  const listenersReady = useRef<Promise<void>>(Promise.resolve());
  // The newest `onCompleteEvent`, without subscribing again at each drawing.
  const completed = useEffectEvent(onCompleteEvent);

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
        else if (p.status === "skipped") named.current.skipped.push(p.current_file);
        else if (p.status === "written-as-png") named.current.writtenAsPng.push(p.current_file);
        else if (p.status === "error" && p.error) setErrors((list) => [...list, { file: p.current_file, error: p.error as string }]);
      }),
      subscribe<BatchCompletePayload>("batch-complete", (p) => {
        setResult({ processed: p.processed, failed: p.failed, cancelled: p.cancelled, ...named.current });
        completed();
      }),
    ]).then(() => undefined);
    ready.catch((error) => console.error("Batch listeners unavailable:", error));
    listenersReady.current = ready;
    return () => {
      closed = true;
      ends.forEach(end);
    };
  }, []);

  /** Runs over `args.paths`; a request that fails is reported as every file failed against the folder. */
  const run = useCallback(async (args: BatchArguments): Promise<BatchRunEnd> => {
    runSent.current = false;
    cancelRequested.current = false;
    rewritten.current = [];
    named.current = { skipped: [], writtenAsPng: [] };
    setRunning(true);
    setResult(null);
    setErrors([]);
    setProgress({ index: 0, total: args.paths.length, currentFile: "" });
    let sent = false;
    let succeeded = false;
    try {
      await listenersReady.current;
      if (cancelRequested.current) {
        setResult({ processed: 0, failed: 0, cancelled: true, skipped: [], writtenAsPng: [] });
      } else {
        runSent.current = sent = true;
        await command("batch_process_command", args);
        succeeded = true;
      }
    } catch (error) {
      setResult({ processed: 0, failed: args.paths.length, cancelled: false, skipped: [], writtenAsPng: [] });
      setErrors((list) => [...list, { file: args.workspacePath, error: errorText(error) }]);
      console.error("Batch process failed:", error);
    } finally {
      runSent.current = false;
      setRunning(false);
      setProgress(null);
    }
    return { sent, succeeded, rewritten: rewritten.current };
  }, []);

  const cancel = useCallback(() => {
    cancelRequested.current = true;
    if (runSent.current) {
      command("batch_cancel_command", {}).catch((error) => console.error("Failed to cancel:", error));
    }
  }, []);

  /** Forgets the last run's outcome. */
  const clearResult = useCallback(() => setResult(null), []);

  return { running, progress, result, errors, run, cancel, clearResult };
}
