// SPDX-License-Identifier: GPL-3.0-or-later
// The files a bulk run wrote as PNG beside their originals and those it skipped, each
// list closed under a button that says how many it holds.
import { useState } from "react";
import type { BatchOutcome } from "../hooks/useBatchRun";
import { relativePathOf } from "../model/workspaceFiles";

/** The PNG that a run writes beside `path`: its name with the extension ".png". */
export function pngBeside(path: string): string {
  return path.replace(/\.[^./\\]*$/, "") + ".png";
}

function FileList({ title, entries }: { title: string; entries: string[] }) {
  const [shown, setShown] = useState(false);
  if (entries.length === 0) return null;
  return (
    <div className="bulk-errors">
      <button type="button" className="btn-tiny" aria-expanded={shown} onClick={() => setShown((was) => !was)}>
        {shown ? "Hide" : "Show"} {title} ({entries.length})
      </button>
      {shown && (
        <ul className="bulk-error-list bulk-file-list" aria-label={title}>
          {entries.map((entry) => (
            <li key={entry}>{entry}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export default function BatchFileLists({ outcome, workspacePath }: { outcome: BatchOutcome; workspacePath: string }) {
  const inFolder = (path: string) => relativePathOf(path, workspacePath);
  return (
    <>
      <FileList title="PNGs written" entries={outcome.writtenAsPng.map((path) => `${inFolder(path)} → ${inFolder(pngBeside(path))}`)} />
      <FileList title="skipped files" entries={outcome.skipped.map(inFolder)} />
    </>
  );
}
