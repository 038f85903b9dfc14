// SPDX-License-Identifier: GPL-3.0-or-later
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The base sheet first: each view's sheet, imported by the view, comes after it.
import "./styles.css";
import AppRoot from "./AppRoot";
import { installTestHarness } from "./testHarness";

installTestHarness();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
