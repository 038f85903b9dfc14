// SPDX-License-Identifier: GPL-3.0-or-later
// The workspace view's state and its transitions: what is open (nothing, one image or a
// folder with its list), the image in the editor, the bulk panel, a bulk operation under
// way, the error banner, a file drag over the window and the list row to take the focus.
import { nextShownError, type ShownError } from "./failureText";
import {
  INITIAL_WORKSPACE_STATE,
  withFolderListEvent,
  type FolderImage,
  type FolderListEvent,
  type WorkspaceViewState,
} from "./workspaceFiles";

export interface WorkspaceModel extends WorkspaceViewState {
  showBulk: boolean;
  includeSubfolders: boolean;
  /** A file drag is over the window. */
  dragActive: boolean;
  /** A bulk run or revert is under way: nothing else may be opened. */
  busy: boolean;
  error: ShownError | null;
  /** Why the open folder has no workspace (its .quarvel could not be made): it is open for viewing and Save As only. */
  workspaceOff: string | null;
  /** The list row to take the focus: the first of these paths that is listed, else the list's tab stop. */
  listFocus: { paths: string[] } | null;
}

export const INITIAL_WORKSPACE_MODEL: WorkspaceModel = {
  ...INITIAL_WORKSPACE_STATE,
  showBulk: false,
  includeSubfolders: false,
  dragActive: false,
  busy: false,
  error: null,
  workspaceOff: null,
  listFocus: null,
};

export type WorkspaceAction =
  | FolderListEvent
  /** A folder opened, its workspace made or, where it could not be, the reason it is off. */
  | { type: "folderOpened"; folder: string; workspaceOff: string | null }
  /** The open folder is read again from the start, as after a bulk run. */
  | { type: "folderScanStarted" }
  | { type: "includeSubfoldersChanged"; include: boolean }
  | { type: "imageOpened"; path: string; name: string; thumbnail: string }
  | { type: "closed" }
  /** An image picked in the list: the editor opens for it at once, before its file is read. */
  | { type: "imagePicked"; image: FolderImage }
  | { type: "pickedImageRead"; image: FolderImage; thumbnail: string | null }
  | { type: "editorClosed" }
  | { type: "bulkOpened" }
  | { type: "bulkClosed" }
  | { type: "busyChanged"; busy: boolean }
  | { type: "dragChanged"; active: boolean }
  /** An error for the banner, null to clear it; the same error again is shown as a further attempt. */
  | { type: "errorShown"; text: string | null }
  | { type: "listFocusWanted"; paths: string[] }
  | { type: "listFocused" };

// The open folder's list as a new scan starts it: empty, being read.
function scanning(state: WorkspaceModel, folder: string): WorkspaceModel {
  return {
    ...state,
    mode: folder,
    currentImage: null,
    folderImages: [],
    unreadableFolders: [],
    scanning: true,
    loadingThumbnails: true,
    error: null,
  };
}

// The list takes the focus at the row of the image that was open.
function focusOnCurrent(state: WorkspaceModel): { paths: string[] } {
  return { paths: state.currentImage === null ? [] : [state.currentImage.path] };
}

/** The open folder's path, or null when nothing or one image is open. */
export function openFolderOf(state: WorkspaceViewState): string | null {
  return state.mode !== null && state.mode !== "quick-edit" ? state.mode : null;
}

export function workspaceReducer(state: WorkspaceModel, action: WorkspaceAction): WorkspaceModel {
  switch (action.type) {
    case "listRead":
    case "scanFailed":
    case "thumbnailsRead":
    case "thumbnailRefreshed":
      return withFolderListEvent(state, action);
    case "folderOpened":
      return { ...scanning(state, action.folder), showBulk: false, workspaceOff: action.workspaceOff };
    case "folderScanStarted": {
      const folder = openFolderOf(state);
      return folder === null ? state : scanning(state, folder);
    }
    case "includeSubfoldersChanged": {
      const folder = openFolderOf(state);
      if (folder === null) return state;
      return { ...scanning(state, folder), includeSubfolders: action.include, showBulk: false };
    }
    case "imageOpened":
      return {
        ...state,
        ...INITIAL_WORKSPACE_STATE,
        mode: "quick-edit",
        currentImage: { path: action.path, name: action.name, thumbnail: action.thumbnail },
        error: null,
        showBulk: false,
        workspaceOff: null,
      };
    case "closed":
      return { ...state, ...INITIAL_WORKSPACE_STATE, error: null, showBulk: false, workspaceOff: null };
    case "imagePicked": {
      const { fullPath, relativePath } = action.image;
      if (state.currentImage?.path === fullPath) return { ...state, showBulk: false };
      return { ...state, showBulk: false, currentImage: { path: fullPath, name: relativePath, thumbnail: null } };
    }
    case "pickedImageRead": {
      const { fullPath, relativePath } = action.image;
      return { ...state, currentImage: { path: fullPath, name: relativePath, thumbnail: action.thumbnail } };
    }
    case "editorClosed":
      return { ...state, currentImage: null, listFocus: focusOnCurrent(state) };
    case "bulkOpened":
      return { ...state, showBulk: true };
    case "bulkClosed":
      return { ...state, showBulk: false, listFocus: focusOnCurrent(state) };
    case "busyChanged":
      return { ...state, busy: action.busy };
    case "dragChanged":
      return { ...state, dragActive: action.active };
    case "errorShown":
      return { ...state, error: action.text === null ? null : nextShownError(state.error, action.text) };
    case "listFocusWanted":
      return { ...state, listFocus: { paths: action.paths } };
    case "listFocused":
      return { ...state, listFocus: null };
  }
}
