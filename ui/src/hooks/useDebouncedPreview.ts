// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useState } from "react";
import { commandBase64, type CommandArgs, type ImageCommandName } from "../bridge";
import { pngDataUrl, pngSize } from "../model/dataUrl";
import { useLatestRequest } from "./useLatestRequest";

export interface DebouncedPreview {
  /** The newest answer's image as a data URL, or null before the first. */
  preview: string | null;
  /** That image's size as the back end made it, or null when unknown. */
  size: { width: number; height: number } | null;
  /** Whether the preview shown answers the arguments given now. */
  current: boolean;
  loading: boolean;
  clear: () => void;
}

interface Shown {
  preview: string | null;
  size: { width: number; height: number } | null;
  /** The arguments it answers, as sent. */
  key: string | null;
}

const NOTHING: Shown = { preview: null, size: null, key: null };

/**
 * A preview that follows its arguments: the command is sent once they have rested for
 * `delayMs`, and only the newest request's answer is shown. Null arguments send nothing
 * and keep the last preview. A failure keeps the last preview and is logged.
 */
export function useDebouncedPreview<N extends ImageCommandName>(command: N, args: CommandArgs<N> | null, delayMs: number): DebouncedPreview {
  const [shown, setShown] = useState<Shown>(NOTHING);
  const [loading, setLoading] = useState(false);
  const startRequest = useLatestRequest();
  // Compared by value: a new object with the same arguments sends nothing.
  const key = args === null ? null : JSON.stringify(args);
  useEffect(() => {
    if (key === null) return;
    const timer = setTimeout(async () => {
      const latest = startRequest();
      setLoading(true);
      try {
        const png = await commandBase64(command, JSON.parse(key) as CommandArgs<N>);
        if (latest()) setShown({ preview: pngDataUrl(png), size: pngSize(png), key });
      } catch (error) {
        if (latest()) console.error(`${command} failed:`, error);
      }
      if (latest()) setLoading(false);
    }, delayMs);
    return () => clearTimeout(timer);
  }, [command, key, delayMs, startRequest]);
  const clear = useCallback(() => setShown(NOTHING), []);
  return { preview: shown.preview, size: shown.size, current: key !== null && shown.key === key, loading, clear };
}
