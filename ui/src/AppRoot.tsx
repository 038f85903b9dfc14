import WorkspaceView from "./views/WorkspaceView";

// The page's root: the workspace view alone.
export default function AppRoot() {
  return <WorkspaceView />;
}
