// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useRef } from "react";

/**
 * Answers may arrive out of order: each call starts a request and returns its check,
 * which holds while no later request has started and the view is still shown, so an
 * older answer never replaces a newer one and none lands in a closed view.
 */
export function useLatestRequest(): () => () => boolean {
  const started = useRef(0);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return useCallback(() => {
    const request = ++started.current;
    return () => shown.current && request === started.current;
  }, []);
}
