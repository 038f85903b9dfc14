// The page's root: the workspace view is mounted here.
export default function AppRoot() {
  return (
    <main className="app-root">
      <header className="app-header">
        <h1 className="app-title">Quarvel</h1>
      </header>
      <section className="app-empty">
        <h2>No Workspace Open</h2>
        <p>Drop an image or folder anywhere here, or choose one below</p>
      </section>
    </main>
  );
}
