// SPDX-License-Identifier: GPL-3.0-or-later
import WorkspaceView from "./views/WorkspaceView";

// The page's root: the workspace view alone.
export default function AppRoot() {
  return <WorkspaceView />;
}
