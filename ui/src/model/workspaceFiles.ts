// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the open folder and its image files through the file-system plugin.
import { bytesOfBase64, fs } from "../bridge";
import { fileDataUrl, mediaTypeOf } from "./dataUrl";
import { errorText } from "./errorText";
import { causeOf } from "./failureText";
import type { ThumbnailStore } from "./thumbnails";

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "bmp", "webp"] as const;

/** One image found in the open folder; its thumbnail, once read, is in the view's `ThumbnailStore`. */
export interface FolderImage {
  name: string;
  /** From the folder to the file, "/" between folder names. */
  relativePath: string;
  fullPath: string;
}

/** The image open in the editor. */
export interface CurrentImage {
  path: string;
  name: string;
  thumbnail: string | null;
}

/** A subfolder the scan could not read: its path inside the folder and why. */
export interface UnreadableFolder {
  relativePath: string;
  cause: string;
}

export interface WorkspaceViewState {
  /** null: nothing open; "quick-edit": one image; otherwise the open folder's path. */
  mode: string | null;
  currentImage: CurrentImage | null;
  folderImages: FolderImage[];
  /** Subfolders left out of the list because they could not be read. */
  unreadableFolders: UnreadableFolder[];
  loadingThumbnails: boolean;
  scanning: boolean;
}

export const INITIAL_WORKSPACE_STATE: WorkspaceViewState = {
  mode: null,
  currentImage: null,
  folderImages: [],
  unreadableFolders: [],
  loadingThumbnails: false,
  scanning: false,
};

export type StillWanted = () => boolean;

/** What reading the folder and its files reports to the view's state. */
export type FolderListEvent =
  | { type: "listRead"; images: FolderImage[]; unreadableFolders: UnreadableFolder[] }
  | { type: "scanFailed" }
  | { type: "thumbnailsRead" }
  /** A saved image read again: the editor showing it shows it anew. */
  | { type: "thumbnailRefreshed"; path: string; thumbnail: string };
export type FolderListReport = (event: FolderListEvent) => void;

/** The state after one of the reports of the folder's reading. */
export function withFolderListEvent<S extends WorkspaceViewState>(state: S, event: FolderListEvent): S {
  switch (event.type) {
    case "listRead":
      return { ...state, folderImages: event.images, unreadableFolders: event.unreadableFolders, scanning: false };
    case "scanFailed":
      return { ...state, scanning: false, loadingThumbnails: false };
    case "thumbnailsRead":
      return { ...state, loadingThumbnails: false };
    case "thumbnailRefreshed": {
      const { currentImage } = state;
      return currentImage?.path === event.path ? { ...state, currentImage: { ...currentImage, thumbnail: event.thumbnail } } : state;
    }
  }
}

export function isImageFile(nameOrPath: string): boolean {
  const dot = nameOrPath.lastIndexOf(".");
  if (dot < 0) return false;
  return (IMAGE_EXTENSIONS as readonly string[]).includes(nameOrPath.slice(dot + 1).toLowerCase());
}

/** The last component of a path with backslashes read as "/", or the whole path when that is empty. */
export function displayNameOf(path: string): string {
  const last = path.replace(/\\/g, "/").split("/").pop() ?? "";
  return last === "" ? path : last;
}

/** The path inside the folder with "/" separators; a path outside it comes back whole. */
export function relativePathOf(path: string, folder: string): string {
  const slashed = path.replace(/\\/g, "/");
  const prefix = folder.replace(/\\/g, "/").replace(/\/$/, "") + "/";
  return slashed.startsWith(prefix) ? slashed.slice(prefix.length) : slashed;
}

export interface FolderScan {
  images: FolderImage[];
  unreadable: UnreadableFolder[];
}

/**
 * Lists the folder's images (and its subfolders' when asked), sorted by relative path.
 * The folder itself must be readable; a subfolder that is not is left out and named,
 * and the images of the others are listed.
 */
export async function scanFolder(folder: string, includeSubfolders: boolean, stillWanted: StillWanted): Promise<FolderScan> {
  const separator = folder.includes("\\") ? "\\" : "/";
  const stack: { fullPath: string; prefix: string }[] = [{ fullPath: folder, prefix: "" }];
  const found: FolderImage[] = [];
  const unreadable: UnreadableFolder[] = [];
  while (stack.length > 0 && stillWanted()) {
    const dir = stack.pop()!;
    let entries;
    try {
      entries = await fs.readDir(dir.fullPath);
    } catch (cause) {
      if (dir.prefix === "") throw new Error(`Could not read ${dir.fullPath}: ${errorText(cause)}`);
      unreadable.push({ relativePath: dir.prefix.slice(0, -1), cause: causeOf(cause, dir.fullPath) });
      continue;
    }
    if (!stillWanted()) return { images: [], unreadable: [] };
    const base = dir.fullPath.replace(/[\\/]$/, "");
    for (const entry of entries) {
      // The back end's own folder is never listed, whatever its case.
      if (entry.isSymlink || entry.name.toLowerCase() === ".quarvel") continue;
      const fullPath = base + separator + entry.name;
      const relativePath = dir.prefix + entry.name;
      if (entry.isDirectory) {
        if (includeSubfolders) stack.push({ fullPath, prefix: relativePath + "/" });
      } else if (entry.isFile && isImageFile(entry.name)) {
        found.push({ name: entry.name, relativePath, fullPath });
      }
    }
  }
  const byPath = (a: { relativePath: string }, b: { relativePath: string }) => a.relativePath.localeCompare(b.relativePath);
  return { images: found.sort(byPath), unreadable: unreadable.sort(byPath) };
}

/** The whole file as a data URL, or null when it cannot be read. */
export async function readImageAsDataUrl(path: string): Promise<string | null> {
  try {
    return await readImageOrFail(path);
  } catch {
    return null;
  }
}

/** The whole file as a data URL; fails with "Could not read image: {path}: {cause}". */
export async function readImageOrFail(path: string): Promise<string> {
  try {
    return fileDataUrl(path, await fs.readFileBase64(path));
  } catch (cause) {
    throw new Error(`Could not read image: ${path}: ${causeOf(cause, path)}`);
  }
}

function blobOf(path: string, bytes: Uint8Array): Blob {
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mediaTypeOf(path) });
}

// The whole file as a Blob, or null when it cannot be read. The bytes pass through the
// page once; the Blob keeps them outside its heap.
async function readImageBlob(path: string): Promise<Blob | null> {
  try {
    return blobOf(path, await fs.readFile(path));
  } catch {
    return null;
  }
}

/** How many thumbnails are read at once: enough to keep the disk and the bridge busy. */
const THUMBNAIL_READS_AT_ONCE = 8;

/**
 * Publishes the folder's list, then reads its thumbnails into the store in list order,
 * while the scan is still wanted. Thumbnails the store already holds are not read again.
 */
export async function loadFolderImages(
  folder: string,
  includeSubfolders: boolean,
  stillWanted: StillWanted,
  report: FolderListReport,
  setError: (error: string) => void,
  thumbnails: ThumbnailStore,
): Promise<void> {
  let images: FolderImage[];
  let unreadableFolders: UnreadableFolder[];
  try {
    ({ images, unreadable: unreadableFolders } = await scanFolder(folder, includeSubfolders, stillWanted));
  } catch (error) {
    if (stillWanted()) {
      setError(errorText(error));
      report({ type: "scanFailed" });
    }
    return;
  }
  if (!stillWanted()) return;
  report({ type: "listRead", images, unreadableFolders });
  const frames = new FrameBatch(stillWanted, thumbnails);
  await readInOrder(
    images.filter((image) => !thumbnails.has(image.fullPath)),
    stillWanted,
    () => thumbnails.resumed(),
    (image, blob) => frames.add(image.fullPath, blob),
  );
  await frames.flushed();
  if (stillWanted()) report({ type: "thumbnailsRead" });
}

// Reads a few thumbnails at a time, starting the next as soon as one is in (and `mayRead`
// has settled), and hands them on in list order; an image that cannot be read keeps its
// placeholder. Nothing more is read or handed on once the scan is not wanted.
async function readInOrder(
  images: FolderImage[],
  stillWanted: StillWanted,
  mayRead: () => Promise<void>,
  arrived: (image: FolderImage, blob: Blob) => void,
): Promise<void> {
  const reads: Promise<Blob | null>[] = [];
  const startNext = () => {
    if (reads.length === images.length || !stillWanted()) return;
    const { fullPath } = images[reads.length];
    reads.push(
      mayRead()
        .then(() => (stillWanted() ? readImageBlob(fullPath) : null))
        .finally(startNext),
    );
  };
  for (let i = 0; i < THUMBNAIL_READS_AT_ONCE; i++) startNext();
  // Every read before the i-th has ended, and each started the next, so the i-th has begun.
  for (let i = 0; i < images.length; i++) {
    const blob = await reads[i];
    if (!stillWanted()) return;
    if (blob !== null) arrived(images[i], blob);
  }
}

// Thumbnails that arrive within one animation frame are drawn together, once a frame and
// not once a file.
class FrameBatch {
  private pending = new Map<string, Blob>();
  private frame: Promise<void> | null = null;

  constructor(
    private readonly stillWanted: StillWanted,
    private readonly thumbnails: ThumbnailStore,
  ) {}

  add(fullPath: string, blob: Blob): void {
    this.pending.set(fullPath, blob);
    this.frame ??= nextFrame().then(() => this.flush());
  }

  /** Settles once every thumbnail added so far is in the store. */
  flushed(): Promise<void> {
    return this.frame ?? Promise.resolve();
  }

  private flush(): void {
    const batch = this.pending;
    this.pending = new Map();
    this.frame = null;
    if (this.stillWanted()) this.thumbnails.set(batch);
  }
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** Reads a saved image again and shows it in the list and, when still current, in the editor. */
export async function refreshThumbnail(
  imagePath: string,
  stillWanted: StillWanted,
  report: FolderListReport,
  thumbnails: ThumbnailStore,
): Promise<void> {
  let base64: string;
  try {
    base64 = await fs.readFileBase64(imagePath);
  } catch (error) {
    console.error("Failed to refresh thumbnail:", error);
    return;
  }
  if (!stillWanted()) return;
  const thumbnail = fileDataUrl(imagePath, base64);
  thumbnails.set(new Map([[imagePath, blobOf(imagePath, bytesOfBase64(base64))]]));
  report({ type: "thumbnailRefreshed", path: imagePath, thumbnail });
}
