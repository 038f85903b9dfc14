// SPDX-License-Identifier: GPL-3.0-or-later
// The open folder's notes: what its workspace cannot do, and what its list leaves out.
import type { UnreadableFolder } from "../model/workspaceFiles";
import "./WorkspaceNotes.css";

/** Why a folder opened without its workspace, and what that leaves on and off. */
export function workspaceOffReason(cause: string): string {
  return (
    `Open for viewing only: the workspace folder could not be made (${cause}). ` +
    "Bulk Process, versions and Save over an image need it; Save As... writes elsewhere."
  );
}

export function WorkspaceOffNote({ reason }: { reason: string }) {
  return (
    <p className="workspace-notice" id="workspace-off" role="status">
      {reason}
    </p>
  );
}

/** The subfolders the list leaves out because they could not be read, each with its cause. */
export function UnreadableFoldersNote({ folders }: { folders: readonly UnreadableFolder[] }) {
  if (folders.length === 0) return null;
  return (
    <div className="folder-nav-unreadable" role="status">
      <p>
        {folders.length === 1 ? "1 folder could not be read; its images are not listed:" : `${folders.length} folders could not be read; their images are not listed:`}
      </p>
      <ul>
        {folders.map((folder) => (
          <li key={folder.relativePath} title={`${folder.relativePath}: ${folder.cause}`}>
            <strong>{folder.relativePath}</strong>: {folder.cause}
          </li>
        ))}
      </ul>
    </div>
  );
}
