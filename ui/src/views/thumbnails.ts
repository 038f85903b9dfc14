// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnails of the open folder's images, kept beside the list: a thumbnail that
// arrives draws its own list entry alone, however long the list. Each is held as a Blob
// of its file's bytes with an object URL for the list's image. The web view keeps a
// Blob's bytes outside the page's own process, so a big folder's files do not weigh on
// the page; a thumbnail's URL is given up with it.
import { useCallback, useSyncExternalStore } from "react";

interface Thumbnail {
  blob: Blob;
  url: string;
}

export class ThumbnailStore {
  private files = new Map<string, Thumbnail>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** The URL of the image at `fullPath` for the list, once it has been read. */
  get(fullPath: string): string | undefined {
    return this.files.get(fullPath)?.url;
  }

  has(fullPath: string): boolean {
    return this.files.has(fullPath);
  }

  /** The whole file of the image at `fullPath` as a data URL, once it has been read. */
  dataUrlOf(fullPath: string): Promise<string> | undefined {
    const blob = this.files.get(fullPath)?.blob;
    if (blob === undefined) return undefined;
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  /** Every image read so far, by full path. */
  blobs(): Map<string, Blob> {
    return new Map([...this.files].map(([fullPath, { blob }]) => [fullPath, blob]));
  }

  /** Adds or replaces these files' thumbnails. */
  set(files: ReadonlyMap<string, Blob>): void {
    for (const [fullPath, blob] of files) {
      const before = this.files.get(fullPath);
      if (before?.blob === blob) continue;
      if (before) URL.revokeObjectURL(before.url);
      this.files.set(fullPath, { blob, url: URL.createObjectURL(blob) });
      this.notify(fullPath);
    }
  }

  /** Holds these files' thumbnails alone from now on. */
  reset(files: ReadonlyMap<string, Blob> = new Map()): void {
    for (const [fullPath, { url }] of this.files) {
      if (files.has(fullPath)) continue;
      this.files.delete(fullPath);
      URL.revokeObjectURL(url);
      this.notify(fullPath);
    }
    this.set(files);
  }

  subscribe(fullPath: string, listener: () => void): () => void {
    let forPath = this.listeners.get(fullPath);
    if (!forPath) this.listeners.set(fullPath, (forPath = new Set()));
    forPath.add(listener);
    return () => {
      forPath.delete(listener);
      if (forPath.size === 0) this.listeners.delete(fullPath);
    };
  }

  private notify(fullPath: string): void {
    for (const listener of [...(this.listeners.get(fullPath) ?? [])]) listener();
  }
}

/** The URL of one image's thumbnail, following the store; none while `fullPath` is null. */
export function useThumbnail(store: ThumbnailStore, fullPath: string | null): string | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (fullPath === null ? () => {} : store.subscribe(fullPath, listener)),
    [store, fullPath],
  );
  return useSyncExternalStore(subscribe, () => (fullPath === null ? undefined : store.get(fullPath)));
}
