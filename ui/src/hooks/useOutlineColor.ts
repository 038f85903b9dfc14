// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useRef, useState } from "react";
import { command } from "../bridge";
import { useLatestRequest } from "./useLatestRequest";
import { errorText } from "../model/errorText";
import { DEFAULT_OUTLINE_COLOR, OUTLINE_COLOR_KEY, isHexColor } from "../model/outlineColor";

export interface OutlineColorSetting {
  outlineColor: string;
  setOutlineColor: (value: string) => void;
  error: string | null;
}

/** The page's one outline colour: loaded once from the app settings, every valid change stored. */
export function useOutlineColor(): OutlineColorSetting {
  const [outlineColor, setColor] = useState(DEFAULT_OUTLINE_COLOR);
  const [error, setError] = useState<string | null>(null);
  // The load and each change are requests: a load answer or a store failure that a
  // change has overtaken is dropped.
  const startRequest = useLatestRequest();
  // Stores run one at a time, in the order of the changes.
  const storeChain = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    const latest = startRequest();
    command("get_app_setting", { key: OUTLINE_COLOR_KEY }).then(
      (stored) => {
        if (latest() && typeof stored === "string" && isHexColor(stored)) setColor(stored);
      },
      (failure) => {
        if (latest()) setError("Could not load the saved outline color: " + errorText(failure));
      },
    );
  }, [startRequest]);

  const setOutlineColor = useCallback((value: string) => {
    if (!isHexColor(value)) return;
    const latest = startRequest();
    setColor(value);
    setError(null);
    storeChain.current = storeChain.current
      .then(() => command("set_app_setting", { key: OUTLINE_COLOR_KEY, value }))
      .then(
        () => undefined,
        (failure) => {
          if (latest()) setError("Could not remember the outline color: " + errorText(failure));
        },
      );
  }, [startRequest]);

  return { outlineColor, setOutlineColor, error };
}
