// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useRef, useState } from "react";
import { command, dialog, fs, listen, onDragDropEvent, type DragDropEvent, type UnlistenFn } from "../bridge";
import { useLatestRequest } from "../hooks/useLatestRequest";
import { useOutlineColor } from "../hooks/useOutlineColor";
import BulkPanel from "./BulkPanel";
import { FolderBarFonts, FolderNavHeader, FolderPathBar } from "./FolderBars";
import EditorWarmUp from "./EditorWarmUp";
import { errorText } from "../model/errorText";
import { causeOf, nextShownError, shownErrorText, type ShownError } from "../model/failureText";
import ImageEditor from "./ImageEditor";
import FolderNavList from "./FolderNavList";
import { inTextField, isCtrlShortcut, useWindowKey } from "../hooks/keyboard";
import ListSplitter from "./ListSplitter";
import { useListWidth } from "../hooks/useListWidth";
import { dropScaleDetection, startScaleDetection } from "../model/scaleDetection";
import { ThumbnailStore } from "../model/thumbnails";
import UpdateBanner from "./UpdateBanner";
import {
  IMAGE_EXTENSIONS,
  INITIAL_WORKSPACE_STATE,
  displayNameOf,
  isImageFile,
  loadFolderImages,
  readImageAsDataUrl,
  readImageOrFail,
  refreshThumbnail,
  type FolderImage,
  type WorkspaceViewState,
} from "../model/workspaceFiles";
import { UnreadableFoldersNote, WorkspaceOffNote, workspaceOffReason } from "./WorkspaceNotes";
import "./WorkspaceView.css";

// The longest that opening an image picked in the list holds the list's reads and previews back.
const SELECTION_HOLD_MS = 1500;

/** Drops the answers still awaited of these kinds of request: starting a request outdates the earlier ones. */
function dropPending(...kinds: (() => unknown)[]) {
  for (const start of kinds) start();
}

// Every save reads the image's file, so neither Save nor Save As can make its result.
function fileGoneText(path: string): string {
  return `${path} is gone: it was deleted, moved or renamed outside Quarvel. Its result can no longer be made, so Save and Save As... are off until the file is back.`;
}

/** Opens one image (quick edit) or a folder (a workspace with its image list) and hosts the editor and bulk panel. */
export default function WorkspaceView() {
  const [ws, setWs] = useState<WorkspaceViewState>(INITIAL_WORKSPACE_STATE);
  const [showBulk, setShowBulk] = useState(false);
  const [includeSubfolders, setIncludeSubfolders] = useState(false);
  const [dragActive, setDragActive] = useState(false);
  const [shownError, setShownError] = useState<ShownError | null>(null);
  // The same error again is shown as a further attempt, so that it reads as new.
  const setViewError = useCallback((text: string | null) => {
    setShownError((was) => (text === null ? null : nextShownError(was, text)));
  }, []);
  const viewError = shownError === null ? null : shownErrorText(shownError);
  const [busy, setBusyState] = useState(false);
  // Why the open folder has no workspace (its .quarvel could not be made): it is then
  // open for viewing and Save As only.
  const [workspaceOff, setWorkspaceOff] = useState<string | null>(null);
  // The list row to take the focus: the first of these paths that is listed, else the list's tab stop.
  const [listFocus, setListFocus] = useState<{ paths: string[] } | null>(null);
  const [listWidth, setListWidth] = useListWidth();
  const { outlineColor, setOutlineColor, error: outlineError } = useOutlineColor();

  // Read by handlers at once, before the view is drawn again.
  const busyRef = useRef(false);
  const includeRef = useRef(false);
  // Three kinds of asynchronous work; only the newest of each takes effect.
  const latestOpen = useLatestRequest();
  const latestScan = useLatestRequest();
  const latestSelect = useLatestRequest();
  // Whether the scan that made the list now shown is still the newest.
  const shownScan = useRef<() => boolean>(() => false);

  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);

  const [thumbnails] = useState(() => new ThumbnailStore());
  // While an image picked in the list opens, the list's background work holds back, until
  // its editor has its analysis or for SELECTION_HOLD_MS at most.
  const selectionHold = useRef<(() => void) | null>(null);
  const shownPath = useRef<string | null>(null);
  shownPath.current = ws.currentImage?.path ?? null;
  const endSelectionHold = useCallback(() => {
    selectionHold.current?.();
    selectionHold.current = null;
  }, []);
  const holdForSelection = useCallback(() => {
    endSelectionHold();
    const release = thumbnails.hold();
    const timer = setTimeout(release, SELECTION_HOLD_MS);
    selectionHold.current = () => {
      clearTimeout(timer);
      release();
    };
  }, [endSelectionHold, thumbnails]);

  // `known`: thumbnails that still show their files, so they are not read again.
  const startFolderScan = useCallback(
    (folder: string, include: boolean, known?: ReadonlyMap<string, Blob>) => {
      const current = latestScan();
      shownScan.current = current;
      dropPending(latestSelect);
      endSelectionHold();
      setViewError(null);
      thumbnails.reset(known);
      setWs({ mode: folder, currentImage: null, folderImages: [], unreadableFolders: [], scanning: true, loadingThumbnails: true });
      void loadFolderImages(folder, include, current, setWs, setViewError, thumbnails);
    },
    [latestScan, latestSelect, thumbnails, endSelectionHold, setViewError],
  );

  // Reads the open folder again in place, keeping the open image and the thumbnails of
  // files that did not change: `changed` are the files to read again (null: all). Settles
  // once the new list is published (or the scan has failed or ended).
  const refreshFolder = useCallback(
    (folder: string, changed: readonly string[] | null): Promise<void> => {
      const current = latestScan();
      shownScan.current = current;
      const known = changed === null ? new Map<string, Blob>() : thumbnails.blobs();
      for (const fullPath of changed ?? []) known.delete(fullPath);
      thumbnails.reset(known);
      return new Promise<void>((published) => {
        // The scan's first change of the state publishes its list, or ends it on a failure.
        const update: typeof setWs = (change) => {
          setWs(change);
          published();
        };
        void loadFolderImages(folder, includeRef.current, current, update, setViewError, thumbnails).finally(published);
      });
    },
    [latestScan, thumbnails, setViewError],
  );

  // After a bulk run only the files it rewrote are read again; after a revert, every file.
  const rescanAfterBulk = (folder: string, changed: readonly string[] | null) => {
    const known = changed === null ? new Map<string, Blob>() : thumbnails.blobs();
    for (const fullPath of changed ?? []) known.delete(fullPath);
    startFolderScan(folder, includeRef.current, known);
  };

  const openPath = useCallback(
    async (path: string) => {
      if (busyRef.current) return;
      const latest = latestOpen();
      const current = () => latest() && !busyRef.current;
      try {
        const info = await fs.stat(path);
        if (!current()) return;
        if (info.isDirectory) {
          // A folder whose workspace cannot be made (read-only, say) still opens, for viewing.
          let off: string | null = null;
          try {
            await command("init_workspace_command", { workspacePath: path });
          } catch (error) {
            off = workspaceOffReason(causeOf(error, path));
          }
          if (!current()) return;
          setShowBulk(false);
          setWorkspaceOff(off);
          startFolderScan(path, includeRef.current);
          return;
        }
        if (!info.isFile || !isImageFile(path)) throw new Error("Choose a folder or a PNG, JPG, JPEG, BMP, or WebP image.");
        const thumbnail = await readImageOrFail(path);
        if (!current()) return;
        dropPending(latestScan, latestSelect);
        thumbnails.reset();
        setViewError(null);
        setShowBulk(false);
        setWorkspaceOff(null);
        setWs({
          ...INITIAL_WORKSPACE_STATE,
          mode: "quick-edit",
          currentImage: { path, name: displayNameOf(path), thumbnail },
        });
      } catch (error) {
        if (current()) setViewError("Could not open: " + errorText(error));
      }
    },
    [latestOpen, latestScan, latestSelect, startFolderScan, thumbnails, setViewError],
  );

  const openImage = async () => {
    if (busyRef.current) return;
    let chosen: unknown;
    try {
      chosen = await dialog.open({ multiple: false, filters: [{ name: "Images", extensions: [...IMAGE_EXTENSIONS] }] });
    } catch (error) {
      setViewError("Could not open image: " + errorText(error));
      return;
    }
    if (typeof chosen === "string") await openPath(chosen);
  };

  const openFolder = async () => {
    if (busyRef.current) return;
    let chosen: unknown;
    try {
      chosen = await dialog.open({ directory: true, multiple: false });
    } catch (error) {
      setViewError("Could not open folder: " + errorText(error));
      return;
    }
    if (typeof chosen === "string") await openPath(chosen);
  };

  // File drags arrive as the web view's events, with full paths.
  useEffect(() => {
    let ended = false;
    let unlisten: (() => Promise<void>) | null = null;
    const endQuietly = (end: () => Promise<void>) => {
      end().catch((error) => console.error("Failed to stop listening for dropped files:", error));
    };
    const onDragEvent = (event: DragDropEvent) => {
      if (ended) return;
      setDragActive(event.type === "enter" || event.type === "over");
      if (event.type !== "drop") return;
      const paths = event.paths ?? [];
      if (busyRef.current) setViewError("Wait for the bulk operation to finish before opening another image or folder.");
      else if (paths.length !== 1) setViewError("Drop one image or one folder at a time.");
      else void openPath(paths[0]);
    };
    onDragDropEvent(onDragEvent).then(
      (end) => {
        if (ended) endQuietly(end);
        else unlisten = end;
      },
      (error) => {
        if (!ended) setViewError("Drag and drop is unavailable: " + errorText(error));
      },
    );
    return () => {
      ended = true;
      if (unlisten) endQuietly(unlisten);
    };
  }, [openPath, setViewError]);

  // Stable, so that list entries whose image did not change are not drawn again.
  const selectImage = useCallback(async (image: FolderImage) => {
    if (busyRef.current) return;
    const current = latestSelect();
    setShowBulk(false);
    // The editor already showing this image analyses it no more.
    const opens = shownPath.current !== image.fullPath;
    if (opens) {
      holdForSelection();
      startScaleDetection(image.fullPath);
    }
    // The editor opens at once, its analysis under way, and shows the image once it is read:
    // the click's answer does not wait for the file's bytes.
    if (opens) setWs((s) => ({ ...s, currentImage: { path: image.fullPath, name: image.relativePath, thumbnail: null } }));
    const thumbnail = (await thumbnails.dataUrlOf(image.fullPath)) ?? (await readImageAsDataUrl(image.fullPath));
    if (!current() || busyRef.current) {
      if (opens) dropScaleDetection(image.fullPath);
      return;
    }
    setWs((s) => ({ ...s, currentImage: { path: image.fullPath, name: image.relativePath, thumbnail } }));
  }, [latestSelect, thumbnails, holdForSelection]);

  // The list takes the focus, at the row of the image that was open.
  const closeEditor = () => {
    dropPending(latestSelect);
    endSelectionHold();
    setListFocus({ paths: ws.currentImage === null ? [] : [ws.currentImage.path] });
    setWs((s) => ({ ...s, currentImage: null }));
  };

  const closeBulk = () => {
    setShowBulk(false);
    setListFocus({ paths: ws.currentImage === null ? [] : [ws.currentImage.path] });
  };

  const closeWorkspace = () => {
    if (busyRef.current) return;
    dropPending(latestOpen, latestScan, latestSelect);
    endSelectionHold();
    thumbnails.reset();
    setShowBulk(false);
    setViewError(null);
    setWorkspaceOff(null);
    setWs(INITIAL_WORKSPACE_STATE);
  };

  const folderPath = ws.mode !== null && ws.mode !== "quick-edit" ? ws.mode : null;

  const changeIncludeSubfolders = (value: boolean) => {
    if (busyRef.current || folderPath === null) return;
    dropPending(latestOpen);
    includeRef.current = value;
    setIncludeSubfolders(value);
    setShowBulk(false);
    startFolderScan(folderPath, value);
  };

  const openBulk = () => {
    dropPending(latestSelect);
    setShowBulk(true);
  };

  // Ctrl+O opens a folder, as "Open Folder" does.
  useWindowKey((event) => isCtrlShortcut(event, "o"), () => void openFolder());
  // Ctrl+A selects the text of a text field, and nothing elsewhere: not the whole page.
  useWindowKey(
    (event) => isCtrlShortcut(event, "a") && !inTextField(event),
    () => {},
  );

  // The list follows the open folder: the shell reports the files that came, went or
  // were rewritten. During a bulk operation the folder is read again when it ends.
  useEffect(() => {
    if (folderPath === null) return;
    let ended = false;
    let unlisten: UnlistenFn | null = null;
    const separator = folderPath.includes("\\") ? "\\" : "/";
    const base = folderPath.replace(/[\\/]$/, "");
    listen<{ folder: string; paths: string[] | null }>("folder-changed", (event) => {
      if (ended || busyRef.current || event.payload.folder !== folderPath) return;
      const paths = event.payload.paths;
      refreshFolder(folderPath, paths === null ? null : paths.map((path) => base + separator + path.split("/").join(separator)));
    }).then(
      (end) => {
        if (ended) void end().catch(() => {});
        else unlisten = end;
      },
      (error) => console.error("Folder changes unavailable:", error),
    );
    return () => {
      ended = true;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [folderPath, refreshFolder]);

  const bannerError = viewError ?? outlineError;
  const current = ws.currentImage;
  // The open image's file has left the folder (deleted, moved or renamed from outside)
  // since the list was read again without it.
  const currentGone = folderPath !== null && current !== null && !ws.scanning && !ws.folderImages.some((image) => image.fullPath === current.path);

  return (
    <div className={"workspace " + (folderPath !== null ? "workspace-folder" : "workspace-quick-edit")}>
      <UpdateBanner />
      {dragActive && (
        <div className="workspace-drop-overlay" role="status">
          {busy ? "Bulk operation in progress" : "Drop an image or folder to open"}
        </div>
      )}
      {bannerError !== null && (
        <div className="workspace-error">
          <span role="alert">{bannerError}</span>
          {viewError !== null && (
            <button type="button" className="btn-small" onClick={() => setViewError(null)}>
              Dismiss
            </button>
          )}
        </div>
      )}
      <header className="workspace-header">
        <h1 className="workspace-title">Quarvel</h1>
        <div className="workspace-actions">
          <button type="button" className="btn" disabled={busy} onClick={openFolder}>
            Open Folder
          </button>
          <button type="button" className="btn" disabled={busy} onClick={openImage}>
            Open Image
          </button>
        </div>
      </header>

      {ws.mode === null && (
        <>
          <FolderBarFonts />
          <EditorWarmUp />
          <div className="workspace-empty">
            <div className="empty-content">
              <h2>No Workspace Open</h2>
              <p>Drop an image or folder anywhere here, or choose one below</p>
              <div className="empty-actions">
                <button type="button" className="btn-primary" onClick={openFolder}>
                  Open Folder
                </button>
                <button type="button" className="btn" onClick={openImage}>
                  Open Image
                </button>
              </div>
            </div>
          </div>
        </>
      )}

      {ws.mode === "quick-edit" && current !== null && (
        <ImageEditor
          key={current.path}
          imagePath={current.path}
          imageName={current.name}
          originalImage={current.thumbnail}
          quickEdit={true}
          onClose={closeWorkspace}
          outlineColor={outlineColor}
          onOutlineColorChange={setOutlineColor}
        />
      )}

      {folderPath !== null && (
        <>
          <FolderPathBar
            folderPath={folderPath}
            folderName={displayNameOf(folderPath)}
            count={ws.scanning ? "Scanning..." : `(${ws.folderImages.length} images)`}
            includeSubfolders={includeSubfolders}
            busy={busy}
            canBulk={!ws.scanning && ws.folderImages.length > 0 && workspaceOff === null}
            bulkOff={workspaceOff ?? undefined}
            onIncludeSubfolders={changeIncludeSubfolders}
            onBulk={openBulk}
            onClose={closeWorkspace}
          />
          {workspaceOff !== null && <WorkspaceOffNote reason={workspaceOff} />}
          <div className="workspace-main-v3">
            <aside className="folder-nav" style={{ width: listWidth }}>
              <FolderNavHeader loading={ws.loadingThumbnails} />
              <UnreadableFoldersNote folders={ws.unreadableFolders} />
              <FolderNavList
                images={ws.folderImages}
                thumbnails={thumbnails}
                currentPath={current?.path ?? null}
                disabled={busy}
                onSelect={selectImage}
                focusRow={listFocus}
                onFocused={() => setListFocus(null)}
              >
                {ws.folderImages.length === 0 && !ws.loadingThumbnails && (
                  <div className="folder-nav-empty">
                    {viewError !== null
                      ? "Folder could not be loaded"
                      : includeSubfolders
                        ? "No images found"
                        : "No images in this folder. Enable Include subfolders to search inside it."}
                  </div>
                )}
              </FolderNavList>
            </aside>
            <ListSplitter width={listWidth} onWidthChange={setListWidth} />
            <main className="editor-area">
              {showBulk ? (
                <BulkPanel
                  paths={ws.folderImages.map((image) => image.fullPath)}
                  workspacePath={folderPath}
                  includeSubfolders={includeSubfolders}
                  outlineColor={outlineColor}
                  onOutlineColorChange={setOutlineColor}
                  onBusyChange={setBusy}
                  onClose={closeBulk}
                  onComplete={(changed) => rescanAfterBulk(folderPath, changed)}
                />
              ) : current !== null ? (
                <ImageEditor
                  key={current.path}
                  imagePath={current.path}
                  imageName={current.name}
                  originalImage={current.thumbnail}
                  quickEdit={false}
                  workspacePath={workspaceOff === null ? folderPath : undefined}
                  saveOff={currentGone ? fileGoneText(current.path) : (workspaceOff ?? undefined)}
                  saveAsOff={currentGone}
                  onClose={closeEditor}
                  onAnalysed={endSelectionHold}
                  outlineColor={outlineColor}
                  onOutlineColorChange={setOutlineColor}
                  onSaved={(outputPath) => {
                    // A Save As into the folder shows its file at once, and its row takes the focus.
                    void refreshFolder(folderPath, []).then(() => setListFocus({ paths: [outputPath, current.path] }));
                    void refreshThumbnail(current.path, shownScan.current, setWs, thumbnails);
                  }}
                />
              ) : (
                <div className="editor-placeholder">Select an image from the left panel to edit</div>
              )}
            </main>
          </div>
        </>
      )}
    </div>
  );
}
