// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnails of the open folder's images, kept beside the list: a thumbnail that
// arrives draws its own list entry alone, however long the list. Each is held as the
// base64 text of its file as the bridge gave it; its data URL, a second copy, is built
// only for an entry that is drawn or an image that is opened.
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { mediaTypeOf } from "./dataUrl";

function dataUrlOf(fullPath: string, base64: string): string {
  return `data:${mediaTypeOf(fullPath)};base64,${base64}`;
}

export class ThumbnailStore {
  private files = new Map<string, string>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** The data URL of the image at `fullPath`, once it has been read. */
  get(fullPath: string): string | undefined {
    const base64 = this.files.get(fullPath);
    return base64 === undefined ? undefined : dataUrlOf(fullPath, base64);
  }

  /** The base64 text of the image at `fullPath`, once it has been read. */
  base64Of(fullPath: string): string | undefined {
    return this.files.get(fullPath);
  }

  /** The base64 text of every image read so far, by full path. */
  all(): ReadonlyMap<string, string> {
    return this.files;
  }

  /** Adds or replaces these files' base64 texts. */
  set(files: ReadonlyMap<string, string>): void {
    for (const [fullPath, base64] of files) this.files.set(fullPath, base64);
    for (const fullPath of files.keys()) this.notify(fullPath);
  }

  /** Holds these files' base64 texts alone from now on. */
  reset(files: ReadonlyMap<string, string> = new Map()): void {
    const before = this.files;
    this.files = new Map(files);
    for (const fullPath of new Set([...before.keys(), ...files.keys()])) {
      if (before.get(fullPath) !== files.get(fullPath)) this.notify(fullPath);
    }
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

/** The thumbnail of one image as a data URL, following the store; none while `fullPath` is null. */
export function useThumbnail(store: ThumbnailStore, fullPath: string | null): string | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (fullPath === null ? () => {} : store.subscribe(fullPath, listener)),
    [store, fullPath],
  );
  const base64 = useSyncExternalStore(subscribe, () => (fullPath === null ? undefined : store.base64Of(fullPath)));
  return useMemo(() => (fullPath === null || base64 === undefined ? undefined : dataUrlOf(fullPath, base64)), [fullPath, base64]);
}
