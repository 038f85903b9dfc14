// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useRef, useState } from "react";
import { command, dialog, fs, listen, onDragDropEvent, type DragDropEvent, type UnlistenFn } from "../bridge";
import { useLatestRequest } from "../hooks/useLatestRequest";
import { useOutlineColor } from "../hooks/useOutlineColor";
import BulkPanel from "./BulkPanel";
import { FolderBarFonts, FolderNavHeader, FolderPathBar } from "./FolderBars";
import EditorWarmUp from "./EditorWarmUp";
import { errorText } from "../model/errorText";
import { causeOf, shownErrorText } from "../model/failureText";
import ImageEditor from "./ImageEditor";
import FolderNavList from "./FolderNavList";
import { inTextField, isCtrlShortcut, useWindowKey } from "../hooks/keyboard";
import ListSplitter from "./ListSplitter";
import { useCurrentReducer } from "../hooks/useCurrentReducer";
import { useListWidth } from "../hooks/useListWidth";
import { dropScaleDetection, startScaleDetection } from "../model/scaleDetection";
import { ThumbnailStore } from "../model/thumbnails";
import UpdateBanner from "./UpdateBanner";
import {
  IMAGE_EXTENSIONS,
  displayNameOf,
  isImageFile,
  loadFolderImages,
  readImageAsDataUrl,
  readImageOrFail,
  refreshThumbnail,
  type FolderImage,
  type FolderListReport,
} from "../model/workspaceFiles";
import { INITIAL_WORKSPACE_MODEL, openFolderOf, workspaceReducer } from "../model/workspaceModel";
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
  return `${path} is gone: it was deleted, moved or renamed outside Quarvel. Save is off until the file is back; Save As... writes the result made from the copy read when it was opened.`;
}

/** Opens one image (quick edit) or a folder (a workspace with its image list) and hosts the editor and bulk panel. */
export default function WorkspaceView() {
  const [ws, dispatch, currentModel] = useCurrentReducer(workspaceReducer, INITIAL_WORKSPACE_MODEL);
  const setViewError = useCallback((text: string | null) => dispatch({ type: "errorShown", text }), [dispatch]);
  const viewError = ws.error === null ? null : shownErrorText(ws.error);
  const { busy, includeSubfolders, showBulk, workspaceOff } = ws;
  const [listWidth, setListWidth] = useListWidth();
  const { outlineColor, setOutlineColor, error: outlineError } = useOutlineColor();

  // Three kinds of asynchronous work; only the newest of each takes effect.
  const latestOpen = useLatestRequest();
  const latestScan = useLatestRequest();
  const latestSelect = useLatestRequest();
  // Whether the scan that made the list now shown is still the newest.
  const shownScan = useRef<() => boolean>(() => false);

  const setBusy = useCallback((value: boolean) => dispatch({ type: "busyChanged", busy: value }), [dispatch]);

  const [thumbnails] = useState(() => new ThumbnailStore());
  // While an image picked in the list opens, the list's background work holds back, until
  // its editor has its analysis or for SELECTION_HOLD_MS at most.
  const selectionHold = useRef<(() => void) | null>(null);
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
  // The list is emptied by the action that starts it (`started`), which the scan's reports follow.
  const startFolderScan = useCallback(
    (folder: string, started: () => void, known?: ReadonlyMap<string, Blob>) => {
      const current = latestScan();
      shownScan.current = current;
      dropPending(latestSelect);
      endSelectionHold();
      thumbnails.reset(known);
      started();
      void loadFolderImages(folder, currentModel().includeSubfolders, current, dispatch, setViewError, thumbnails);
    },
    [latestScan, latestSelect, thumbnails, endSelectionHold, setViewError, dispatch, currentModel],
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
        // The scan's first report publishes its list, or ends it on a failure.
        const report: FolderListReport = (event) => {
          dispatch(event);
          published();
        };
        void loadFolderImages(folder, currentModel().includeSubfolders, current, report, setViewError, thumbnails).finally(published);
      });
    },
    [latestScan, thumbnails, setViewError, dispatch, currentModel],
  );

  // After a bulk run only the files it rewrote are read again; after a revert, every file.
  const rescanAfterBulk = (folder: string, changed: readonly string[] | null) => {
    const known = changed === null ? new Map<string, Blob>() : thumbnails.blobs();
    for (const fullPath of changed ?? []) known.delete(fullPath);
    startFolderScan(folder, () => dispatch({ type: "folderScanStarted" }), known);
  };

  const openPath = useCallback(
    async (path: string) => {
      if (currentModel().busy) return;
      const latest = latestOpen();
      const current = () => latest() && !currentModel().busy;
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
          startFolderScan(path, () => dispatch({ type: "folderOpened", folder: path, workspaceOff: off }));
          return;
        }
        if (!info.isFile || !isImageFile(path)) throw new Error("Choose a folder or a PNG, JPG, JPEG, BMP, or WebP image.");
        const thumbnail = await readImageOrFail(path);
        if (!current()) return;
        dropPending(latestScan, latestSelect);
        thumbnails.reset();
        dispatch({ type: "imageOpened", path, name: displayNameOf(path), thumbnail });
      } catch (error) {
        if (current()) setViewError("Could not open: " + errorText(error));
      }
    },
    [latestOpen, latestScan, latestSelect, startFolderScan, thumbnails, setViewError, dispatch, currentModel],
  );

  const openImage = async () => {
    if (currentModel().busy) return;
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
    if (currentModel().busy) return;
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
      dispatch({ type: "dragChanged", active: event.type === "enter" || event.type === "over" });
      if (event.type !== "drop") return;
      const paths = event.paths ?? [];
      if (currentModel().busy) setViewError("Wait for the bulk operation to finish before opening another image or folder.");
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
  }, [openPath, setViewError, dispatch, currentModel]);

  // Stable, so that list entries whose image did not change are not drawn again.
  const selectImage = useCallback(async (image: FolderImage) => {
    if (currentModel().busy) return;
    const current = latestSelect();
    // The editor already showing this image analyses it no more.
    const opens = currentModel().currentImage?.path !== image.fullPath;
    if (opens) {
      holdForSelection();
      startScaleDetection(image.fullPath);
    }
    // The editor opens at once, its analysis under way, and shows the image once it is read:
    // the click's answer does not wait for the file's bytes.
    dispatch({ type: "imagePicked", image });
    const thumbnail = (await thumbnails.dataUrlOf(image.fullPath)) ?? (await readImageAsDataUrl(image.fullPath));
    if (!current() || currentModel().busy) {
      if (opens) dropScaleDetection(image.fullPath);
      return;
    }
    dispatch({ type: "pickedImageRead", image, thumbnail });
  }, [latestSelect, thumbnails, holdForSelection, dispatch, currentModel]);

  // The list takes the focus, at the row of the image that was open.
  const closeEditor = () => {
    dropPending(latestSelect);
    endSelectionHold();
    dispatch({ type: "editorClosed" });
  };

  const closeBulk = () => dispatch({ type: "bulkClosed" });

  const closeWorkspace = () => {
    if (currentModel().busy) return;
    dropPending(latestOpen, latestScan, latestSelect);
    endSelectionHold();
    thumbnails.reset();
    dispatch({ type: "closed" });
  };

  const folderPath = openFolderOf(ws);

  const changeIncludeSubfolders = (value: boolean) => {
    if (currentModel().busy || folderPath === null) return;
    dropPending(latestOpen);
    startFolderScan(folderPath, () => dispatch({ type: "includeSubfoldersChanged", include: value }));
  };

  const openBulk = () => {
    dropPending(latestSelect);
    dispatch({ type: "bulkOpened" });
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
      if (ended || currentModel().busy || event.payload.folder !== folderPath) return;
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
  }, [folderPath, refreshFolder, currentModel]);

  const bannerError = viewError ?? outlineError;
  const current = ws.currentImage;
  // The open image's file has left the folder (deleted, moved or renamed from outside)
  // since the list was read again without it.
  const currentGone = folderPath !== null && current !== null && !ws.scanning && !ws.folderImages.some((image) => image.fullPath === current.path);

  return (
    <div className={"workspace " + (folderPath !== null ? "workspace-folder" : "workspace-quick-edit")}>
      <UpdateBanner />
      {ws.dragActive && (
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
                focusRow={ws.listFocus}
                onFocused={() => dispatch({ type: "listFocused" })}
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
                  sourceGone={currentGone}
                  onClose={closeEditor}
                  onAnalysed={endSelectionHold}
                  outlineColor={outlineColor}
                  onOutlineColorChange={setOutlineColor}
                  onSaved={(outputPath) => {
                    // A Save As into the folder shows its file at once, and its row takes the focus.
                    void refreshFolder(folderPath, []).then(() => dispatch({ type: "listFocusWanted", paths: [outputPath, current.path] }));
                    void refreshThumbnail(current.path, shownScan.current, dispatch, thumbnails);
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
