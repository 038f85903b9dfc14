// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { deepFreeze } from "../test/deepFreeze";
import { INITIAL_WORKSPACE_MODEL, workspaceReducer, type WorkspaceAction, type WorkspaceModel } from "./workspaceModel";
import type { FolderImage } from "./workspaceFiles";

const a: FolderImage = { name: "a.png", relativePath: "a.png", fullPath: "/art/a.png" };
const b: FolderImage = { name: "b.png", relativePath: "sub/b.png", fullPath: "/art/sub/b.png" };
const shownA = { path: a.fullPath, name: a.relativePath, thumbnail: "data:a" };
// The folder /art, listed with its two images, a open in the editor.
const listed: Partial<WorkspaceModel> = { mode: "/art", folderImages: [a, b], currentImage: shownA };
// A scan of /art under way: its list emptied and being read.
const scanningArt = { mode: "/art", currentImage: null, folderImages: [], unreadableFolders: [], scanning: true, loadingThumbnails: true };
const error = { text: "Could not open: gone", count: 1 };

// Each row: the state before (as changes to the initial state), the action, and the state
// after (as changes to the state before). The states are frozen: a transition that wrote
// into the state it was given throws.
const transitions: [string, Partial<WorkspaceModel>, WorkspaceAction, Partial<WorkspaceModel>][] = [
  [
    "a folder opens with its list being read, the bulk panel and the last error gone",
    { ...listed, showBulk: true, error, workspaceOff: "old reason" },
    { type: "folderOpened", folder: "/art", workspaceOff: null },
    { ...scanningArt, showBulk: false, error: null, workspaceOff: null },
  ],
  [
    "a folder whose workspace could not be made opens with the reason",
    {},
    { type: "folderOpened", folder: "/ro", workspaceOff: "it is read-only" },
    { ...scanningArt, mode: "/ro", workspaceOff: "it is read-only" },
  ],
  [
    "a scan after a bulk run keeps the bulk panel and the workspace's reason",
    { ...listed, showBulk: true, workspaceOff: "why" },
    { type: "folderScanStarted" },
    { ...scanningArt },
  ],
  ["no scan starts with no folder open", { mode: "quick-edit" }, { type: "folderScanStarted" }, {}],
  [
    "including subfolders reads the folder again without the bulk panel",
    { ...listed, showBulk: true },
    { type: "includeSubfoldersChanged", include: true },
    { ...scanningArt, includeSubfolders: true, showBulk: false },
  ],
  ["including subfolders changes nothing with no folder open", {}, { type: "includeSubfoldersChanged", include: true }, {}],
  [
    "the scan's list arrives, its thumbnails still being read",
    { ...scanningArt },
    { type: "listRead", images: [a], unreadableFolders: [{ relativePath: "locked", cause: "Permission denied" }] },
    { folderImages: [a], unreadableFolders: [{ relativePath: "locked", cause: "Permission denied" }], scanning: false },
  ],
  ["a failed scan stops reading", { ...scanningArt }, { type: "scanFailed" }, { scanning: false, loadingThumbnails: false }],
  ["the thumbnails are read", { ...listed, loadingThumbnails: true }, { type: "thumbnailsRead" }, { loadingThumbnails: false }],
  [
    "a saved image read again is shown anew in its editor",
    { ...listed },
    { type: "thumbnailRefreshed", path: a.fullPath, thumbnail: "data:a2" },
    { currentImage: { ...shownA, thumbnail: "data:a2" } },
  ],
  ["a refreshed image no longer in the editor changes nothing", { ...listed }, { type: "thumbnailRefreshed", path: b.fullPath, thumbnail: "data:b" }, {}],
  [
    "one image opens on its own, closing the folder",
    { ...listed, showBulk: true, error, workspaceOff: "why", unreadableFolders: [{ relativePath: "x", cause: "y" }] },
    { type: "imageOpened", path: "/one.png", name: "one.png", thumbnail: "data:one" },
    {
      mode: "quick-edit",
      currentImage: { path: "/one.png", name: "one.png", thumbnail: "data:one" },
      folderImages: [],
      unreadableFolders: [],
      showBulk: false,
      error: null,
      workspaceOff: null,
    },
  ],
  [
    "closing leaves nothing open and keeps the subfolder choice",
    { ...listed, includeSubfolders: true, showBulk: true, error, workspaceOff: "why" },
    { type: "closed" },
    { mode: null, currentImage: null, folderImages: [], showBulk: false, error: null, workspaceOff: null },
  ],
  [
    "a picked image opens at once, before its file is read, and closes the bulk panel",
    { ...listed, showBulk: true },
    { type: "imagePicked", image: b },
    { showBulk: false, currentImage: { path: b.fullPath, name: "sub/b.png", thumbnail: null } },
  ],
  ["the image already in the editor picked again keeps its picture", { ...listed, showBulk: true }, { type: "imagePicked", image: a }, { showBulk: false }],
  [
    "the picked image's file is read",
    { ...listed, currentImage: { path: b.fullPath, name: "sub/b.png", thumbnail: null } },
    { type: "pickedImageRead", image: b, thumbnail: "data:b" },
    { currentImage: { path: b.fullPath, name: "sub/b.png", thumbnail: "data:b" } },
  ],
  ["closing the editor hands the focus to the open image's row", { ...listed }, { type: "editorClosed" }, { currentImage: null, listFocus: { paths: [a.fullPath] } }],
  ["closing the bulk panel hands the focus to the open image's row", { ...listed, showBulk: true }, { type: "bulkClosed" }, { showBulk: false, listFocus: { paths: [a.fullPath] } }],
  ["closing the bulk panel with no image open hands the focus to the list", { mode: "/art", showBulk: true }, { type: "bulkClosed" }, { showBulk: false, listFocus: { paths: [] } }],
  ["the bulk panel opens", { ...listed }, { type: "bulkOpened" }, { showBulk: true }],
  ["a bulk operation starts", {}, { type: "busyChanged", busy: true }, { busy: true }],
  ["a file drag enters", {}, { type: "dragChanged", active: true }, { dragActive: true }],
  ["an error is shown", {}, { type: "errorShown", text: "Could not open: gone" }, { error }],
  ["the same error again is a further attempt", { error }, { type: "errorShown", text: "Could not open: gone" }, { error: { ...error, count: 2 } }],
  ["another error counts from one", { error: { ...error, count: 3 } }, { type: "errorShown", text: "other" }, { error: { text: "other", count: 1 } }],
  ["the error is dismissed", { error }, { type: "errorShown", text: null }, { error: null }],
  ["a row is asked to take the focus", {}, { type: "listFocusWanted", paths: ["/art/new.png", a.fullPath] }, { listFocus: { paths: ["/art/new.png", a.fullPath] } }],
  ["the row has the focus", { listFocus: { paths: [] } }, { type: "listFocused" }, { listFocus: null }],
];

describe("the workspace view's transitions", () => {
  it.each(transitions)("%s", (_name, before, action, changes) => {
    const state = deepFreeze({ ...INITIAL_WORKSPACE_MODEL, ...before });
    expect(workspaceReducer(state, action)).toEqual({ ...state, ...changes });
  });
});
