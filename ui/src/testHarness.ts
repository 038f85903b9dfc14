// SPDX-License-Identifier: GPL-3.0-or-later
// Exposes the bridge to the real-window tests. Only a test build of the program
// sets the flag below (before the page loads); a shipped program never does.
import * as bridge from "./bridge";

declare global {
  interface Window {
    __QUARVEL_TEST__?: boolean;
    quarvelTest?: typeof bridge;
  }
}

export function installTestHarness(): void {
  if (window.__QUARVEL_TEST__ === true) window.quarvelTest = bridge;
}
