// SPDX-License-Identifier: GPL-3.0-or-later
import "./FolderBars.css";
// The open folder's bars: the path bar above the view and the image list's header.

export interface FolderPathBarProps {
  folderPath: string;
  folderName: string;
  count: string;
  includeSubfolders: boolean;
  busy: boolean;
  canBulk: boolean;
  /** Why "Bulk Process" is off, where the folder has no workspace. */
  bulkOff?: string;
  onIncludeSubfolders: (value: boolean) => void;
  onBulk: () => void;
  onClose: () => void;
}

export function FolderPathBar(props: FolderPathBarProps) {
  const { folderPath, folderName, count, includeSubfolders, busy, canBulk } = props;
  return (
    <div className="workspace-path-bar">
      <h2 className="workspace-folder-title">
        <span className="workspace-label">FOLDER:</span>
        <span className="workspace-path" title={folderPath}>
          {folderName}
        </span>
      </h2>
      <span className="workspace-count" role="status">
        {count}
      </span>
      <label className="workspace-subfolders">
        <input
          type="checkbox"
          checked={includeSubfolders}
          disabled={busy}
          onChange={(e) => props.onIncludeSubfolders(e.target.checked)}
        />
        Include subfolders
      </label>
      <button
        type="button"
        className="btn-small btn-primary"
        disabled={!canBulk || busy}
        title={props.bulkOff}
        aria-describedby={props.bulkOff !== undefined ? "workspace-off" : undefined}
        onClick={props.onBulk}
      >
        Bulk Process
      </button>
      <button type="button" className="btn-small" disabled={busy} onClick={props.onClose}>
        Close
      </button>
    </div>
  );
}

export function FolderNavHeader({ loading }: { loading: boolean }) {
  return (
    <div className="folder-nav-header">
      <h2>Images</h2>
      {loading && (
        <span className="loading-dots" role="status" aria-label="Loading thumbnails">
          ...
        </span>
      )}
    </div>
  );
}

const ignore = () => {};

/**
 * The bars laid out hidden, out of the way of the eye, the pointer and assistive
 * technology, while no folder is open, so the web view has resolved their fonts before
 * one opens. Where the font stack's first families are not installed, the web view asks
 * the font matcher after each of them for every new size, weight and spacing; done on
 * the first frame of a folder, that stalls the page while the list starts to load.
 */
export function FolderBarFonts() {
  return (
    <div className="font-warm-up" aria-hidden="true" inert>
      <FolderPathBar
        folderPath=""
        folderName="folder"
        count="(0 images)"
        includeSubfolders={false}
        busy={false}
        canBulk={false}
        onIncludeSubfolders={ignore}
        onBulk={ignore}
        onClose={ignore}
      />
      <FolderNavHeader loading={false} />
    </div>
  );
}
