// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnails of the open folder's images, kept beside the list: a thumbnail that
// arrives draws its own list entry alone, however long the list. Each is held as a Blob
// of its file's bytes, and, once an entry shows it, a small preview made from it with an
// object URL for the list's image. The web view keeps a Blob's bytes outside the page's
// own process, so a big folder's files do not weigh on the page; a preview's URL is given
// up with its file.
import { useCallback, useSyncExternalStore } from "react";
import type { PreviewReply, PreviewRequest } from "./previews";
import { ThumbnailImages } from "./thumbnailImages";

/** Makes the small image that the list shows for an image file. */
export type MakePreview = (file: Blob) => Promise<Blob>;

interface Thumbnail {
  file: Blob;
  /** The object URL of its preview, once made. */
  previewUrl?: string;
  /** Whether its preview is being made. */
  making?: boolean;
}

// Previews are made this many at a time, each in a worker of its own.
const PREVIEW_WORKERS = 2;

export class ThumbnailStore {
  private files = new Map<string, Thumbnail>();
  private readonly listeners = new Map<string, Set<() => void>>();
  private readonly wanted = new Set<string>();
  private making = 0;
  private holds = 0;
  // The holds that also keep previews back.
  private previewHolds = 0;
  // Previews made since the last frame, whose entries are drawn again together at the next.
  private madeSinceFrame = new Set<string>();
  private onResume: (() => void)[] = [];
  /** The list's images of the previews, kept decoded while their rows are out of the page. */
  readonly images = new ThumbnailImages();

  /**
   * Without `makePreview`, a file is its own preview; by default previews are made in
   * workers where the web view has them.
   */
  constructor(private readonly makePreview: MakePreview | null = workerPreviews()) {}

  /** The URL of the preview of the image at `fullPath` for the list, once it is made. */
  get(fullPath: string): string | undefined {
    return this.files.get(fullPath)?.previewUrl;
  }

  has(fullPath: string): boolean {
    return this.files.has(fullPath);
  }

  /** The whole file of the image at `fullPath` as a data URL, once it has been read. */
  dataUrlOf(fullPath: string): Promise<string> | undefined {
    const blob = this.files.get(fullPath)?.file;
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
    return new Map([...this.files].map(([fullPath, { file }]) => [fullPath, file]));
  }

  /** Adds or replaces these files' thumbnails. */
  set(files: ReadonlyMap<string, Blob>): void {
    for (const [fullPath, file] of files) {
      const before = this.files.get(fullPath);
      if (before?.file === file) continue;
      if (before?.previewUrl) URL.revokeObjectURL(before.previewUrl);
      this.images.forget(fullPath);
      this.files.set(fullPath, { file, previewUrl: this.makePreview ? undefined : URL.createObjectURL(file) });
      this.notify(fullPath);
      this.want(fullPath);
    }
  }

  /** Holds these files' thumbnails alone from now on. */
  reset(files: ReadonlyMap<string, Blob> = new Map()): void {
    for (const [fullPath, { previewUrl }] of this.files) {
      if (files.has(fullPath)) continue;
      this.files.delete(fullPath);
      if (previewUrl) URL.revokeObjectURL(previewUrl);
      this.images.forget(fullPath);
      this.notify(fullPath);
    }
    this.set(files);
  }

  /**
   * Holds back the folder's background work, the previews and the reads that wait for
   * `resumed`, until the function it gives is called: what the user waits for meanwhile
   * has the page's thread, the shell and the disk to itself. With `readsOnly`, only the
   * reads of new files wait: previews of files already read are still made, as a list
   * that scrolls wants them.
   */
  hold(readsOnly = false): () => void {
    this.holds++;
    if (!readsOnly) this.previewHolds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (!readsOnly) this.previewHolds--;
      if (--this.holds > 0) {
        this.makeNext();
        return;
      }
      const resume = this.onResume;
      this.onResume = [];
      for (const go of resume) go();
      this.makeNext();
    };
  }

  /** Settles once nothing holds the background work back. */
  resumed(): Promise<void> {
    return this.holds === 0 ? Promise.resolve() : new Promise((resolve) => this.onResume.push(resolve));
  }

  subscribe(fullPath: string, listener: () => void): () => void {
    let forPath = this.listeners.get(fullPath);
    if (!forPath) this.listeners.set(fullPath, (forPath = new Set()));
    forPath.add(listener);
    this.want(fullPath);
    return () => {
      forPath.delete(listener);
      if (forPath.size === 0) this.listeners.delete(fullPath);
    };
  }

  private notify(fullPath: string): void {
    for (const listener of [...(this.listeners.get(fullPath) ?? [])]) listener();
  }

  // Previews come one by one from the workers: their entries are drawn once a frame, in
  // one pass, and not once a preview.
  private notifyAtFrame(fullPath: string): void {
    if (typeof requestAnimationFrame === "undefined") return this.notify(fullPath);
    if (this.madeSinceFrame.size === 0) {
      requestAnimationFrame(() => {
        const made = this.madeSinceFrame;
        this.madeSinceFrame = new Set();
        for (const path of made) this.notify(path);
      });
    }
    this.madeSinceFrame.add(fullPath);
  }

  // Previews are made for files that an entry shows, once each, in the order they were
  // asked for; one whose entry has left the view by its turn is passed over.
  private want(fullPath: string): void {
    if (this.makePreview !== null && this.needsPreview(fullPath)) {
      this.wanted.add(fullPath);
      this.makeNext();
    }
  }

  private needsPreview(fullPath: string): boolean {
    const thumbnail = this.files.get(fullPath);
    return thumbnail !== undefined && thumbnail.previewUrl === undefined && !thumbnail.making && this.listeners.has(fullPath);
  }

  private makeNext(): void {
    const makePreview = this.makePreview;
    if (makePreview === null) return;
    while (this.previewHolds === 0 && this.making < PREVIEW_WORKERS && this.wanted.size > 0) {
      const fullPath: string = this.wanted.values().next().value!;
      this.wanted.delete(fullPath);
      if (!this.needsPreview(fullPath)) continue;
      const thumbnail = this.files.get(fullPath)!;
      thumbnail.making = true;
      this.making++;
      // A file the web view cannot make a preview of is shown as it is, which draws
      // whatever the web view can draw of it.
      Promise.resolve()
        .then(() => makePreview(thumbnail.file))
        .catch(() => thumbnail.file)
        .then((preview) => {
          thumbnail.making = false;
          if (this.files.get(fullPath) !== thumbnail) return;
          thumbnail.previewUrl = URL.createObjectURL(preview);
          this.notifyAtFrame(fullPath);
        })
        .finally(() => {
          this.making--;
          this.makeNext();
        });
    }
  }
}

// Makes previews in workers, which decode the files off the page's thread; each file goes
// to the worker with the least to do. The workers start with the first preview. A worker
// that fails fails what it was given, and takes no more.
function workerPreviews(): MakePreview | null {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined") return null;
  type Reply = (reply: PreviewReply) => void;
  const start = () => {
    const worker = new Worker(new URL("./previewWorker.ts", import.meta.url), { type: "module" });
    const pending = new Map<number, Reply>();
    const entry = { worker, pending, failed: false };
    worker.onmessage = ({ data }: MessageEvent<PreviewReply>) => {
      pending.get(data.id)?.(data);
      pending.delete(data.id);
    };
    const fail = (why: string) => {
      entry.failed = true;
      worker.terminate();
      for (const [id, reply] of pending) reply({ id, error: why });
      pending.clear();
    };
    worker.onerror = (event) => fail(event.message || "the preview worker failed");
    worker.onmessageerror = () => fail("a preview could not be received");
    return entry;
  };
  let workers: ReturnType<typeof start>[] | null = null;
  let next = 0;
  return (file) => {
    workers ??= Array.from({ length: PREVIEW_WORKERS }, start);
    const working = workers.filter((w) => !w.failed);
    if (working.length === 0) return Promise.reject(new Error("no preview worker"));
    const to = working.reduce((least, w) => (w.pending.size < least.pending.size ? w : least));
    const id = next++;
    return new Promise((resolve, reject) => {
      to.pending.set(id, (reply) => ("preview" in reply ? resolve(reply.preview) : reject(new Error(reply.error))));
      to.worker.postMessage({ id, file } satisfies PreviewRequest);
    });
  };
}

/** The URL of one image's thumbnail, following the store; none while `fullPath` is null. */
export function useThumbnail(store: ThumbnailStore, fullPath: string | null): string | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (fullPath === null ? () => {} : store.subscribe(fullPath, listener)),
    [store, fullPath],
  );
  return useSyncExternalStore(subscribe, () => (fullPath === null ? undefined : store.get(fullPath)));
}
