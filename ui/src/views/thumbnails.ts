// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnails of the open folder's images, kept beside the list: a thumbnail that
// arrives draws its own list entry alone, however long the list.
import { useCallback, useSyncExternalStore } from "react";

export class ThumbnailStore {
  private thumbnails = new Map<string, string>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** The data URL of the image at `fullPath`, once it has been read. */
  get(fullPath: string): string | undefined {
    return this.thumbnails.get(fullPath);
  }

  /** Every thumbnail read so far, by full path. */
  all(): ReadonlyMap<string, string> {
    return this.thumbnails;
  }

  /** Adds or replaces these thumbnails. */
  set(thumbnails: ReadonlyMap<string, string>): void {
    for (const [fullPath, thumbnail] of thumbnails) this.thumbnails.set(fullPath, thumbnail);
    for (const fullPath of thumbnails.keys()) this.notify(fullPath);
  }

  /** Holds these thumbnails alone from now on. */
  reset(thumbnails: ReadonlyMap<string, string> = new Map()): void {
    const before = this.thumbnails;
    this.thumbnails = new Map(thumbnails);
    for (const fullPath of new Set([...before.keys(), ...thumbnails.keys()])) {
      if (before.get(fullPath) !== thumbnails.get(fullPath)) this.notify(fullPath);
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

/** The thumbnail of one image, following the store; none while `fullPath` is null. */
export function useThumbnail(store: ThumbnailStore, fullPath: string | null): string | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (fullPath === null ? () => {} : store.subscribe(fullPath, listener)),
    [store, fullPath],
  );
  return useSyncExternalStore(subscribe, () => (fullPath === null ? undefined : store.get(fullPath)));
}
