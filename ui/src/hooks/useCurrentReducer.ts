// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useRef, useState } from "react";

/**
 * A reducer's state whose newest value handlers can also read at once, through `current`,
 * before the view is drawn again: an answer that arrives after an await checks the state
 * of that moment (a bulk run started meanwhile, say), not the one its closure saw.
 */
export function useCurrentReducer<S, A>(reducer: (state: S, action: A) => S, initial: S): [S, (action: A) => void, () => S] {
  const [state, setState] = useState(initial);
  const newest = useRef(initial);
  const dispatch = useCallback(
    (action: A) => {
      newest.current = reducer(newest.current, action);
      setState(newest.current);
    },
    [reducer],
  );
  const current = useCallback(() => newest.current, []);
  return [state, dispatch, current];
}
