// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it, vi } from "vitest";
import * as fake from "../test/fakeShell";
import { previewSize } from "./previews";
import { ThumbnailStore } from "./thumbnails";

describe("ThumbnailStore", () => {
  it("keeps a kept thumbnail's URL and gives up the URLs of thumbnails that go or are replaced", async () => {
    const store = new ThumbnailStore(null);
    const [a, b, c] = ["a", "b", "c"].map((text) => new Blob([text], { type: "image/png" }));
    store.set(new Map([["/a", a], ["/b", b]]));
    const [urlA, urlB] = [store.get("/a"), store.get("/b")];
    store.reset(new Map([["/a", a], ["/c", c]]));
    expect(store.get("/a")).toBe(urlA);
    expect(store.get("/b")).toBeUndefined();
    expect(await fake.dataUrlAt(urlB)).toBeNull();
    store.set(new Map([["/a", c]]));
    expect(await fake.dataUrlAt(urlA)).toBeNull();
    expect(await fake.dataUrlAt(store.get("/a"))).toBe("data:image/png;base64,Yw==");
    expect(await store.dataUrlOf("/a")).toBe("data:image/png;base64,Yw==");
    store.reset();
    expect(await fake.dataUrlAt(store.get("/c"))).toBeNull();
    expect(store.blobs().size).toBe(0);
  });
});

describe("ThumbnailStore previews", () => {
  const file = (text: string) => new Blob([text], { type: "image/png" });
  const previewText = async (store: ThumbnailStore, path: string) => {
    const url = store.get(path);
    return url === undefined ? undefined : (await fake.dataUrlAt(url))?.split(",")[1];
  };

  it("makes previews two at a time for watched files only, in the order asked, passing over one no longer watched", async () => {
    const asked: { text: string; done: ReturnType<typeof fake.deferred<Blob>> }[] = [];
    const store = new ThumbnailStore(async (blob) => {
      const done = fake.deferred<Blob>();
      asked.push({ text: await blob.text(), done });
      return done.promise;
    });
    const makingOf = () => asked.map((a) => a.text);
    store.set(new Map(["a", "b", "c", "d", "e"].map((n) => [`/${n}`, file(n)])));
    const heardB = vi.fn();
    store.subscribe("/b", heardB);
    store.subscribe("/d", () => {});
    const stopA = store.subscribe("/a", () => {});
    store.subscribe("/c", () => {});
    await vi.waitFor(() => expect(makingOf()).toEqual(["b", "d"]));
    stopA();
    asked[0].done.resolve(file("small b"));
    await vi.waitFor(() => expect(makingOf()).toEqual(["b", "d", "c"]));
    expect(heardB).toHaveBeenCalled();
    expect(await previewText(store, "/b")).toBe(btoa("small b"));
    // A file that cannot be made small is shown as it is.
    asked[1].done.reject(new Error("undecodable"));
    await vi.waitFor(async () => expect(await previewText(store, "/d")).toBe(btoa("d")));
    store.subscribe("/a", () => {});
    await vi.waitFor(() => expect(makingOf()).toEqual(["b", "d", "c", "a"]));
    expect(store.get("/e")).toBeUndefined();
  });

  it("makes no preview while held, and the ones asked for meanwhile once every hold is released", async () => {
    const makePreview = vi.fn(async (blob: Blob) => file(`small ${await blob.text()}`));
    const store = new ThumbnailStore(makePreview);
    store.set(new Map([["/a", file("a")], ["/b", file("b")]]));
    const [first, second] = [store.hold(), store.hold()];
    store.subscribe("/a", () => {});
    store.subscribe("/b", () => {});
    first();
    first();
    await new Promise((r) => setTimeout(r, 0));
    expect(makePreview).not.toHaveBeenCalled();
    second();
    await vi.waitFor(async () => expect(await previewText(store, "/b")).toBe(btoa("small b")));
    expect(await previewText(store, "/a")).toBe(btoa("small a"));
  });

  it("makes previews of files already read under a hold of the reads alone, which still holds the reads", async () => {
    const makePreview = vi.fn(async (blob: Blob) => file(`small ${await blob.text()}`));
    const store = new ThumbnailStore(makePreview);
    store.set(new Map([["/a", file("a")]]));
    const release = store.hold(true);
    let resumed = false;
    void store.resumed().then(() => (resumed = true));
    store.subscribe("/a", () => {});
    await vi.waitFor(async () => expect(await previewText(store, "/a")).toBe(btoa("small a")));
    expect(resumed).toBe(false);
    release();
    await vi.waitFor(() => expect(resumed).toBe(true));
  });

  it("makes one preview for a file whose entry leaves the view and comes back while it is made", async () => {
    const making = fake.deferred<Blob>();
    const makePreview = vi.fn(() => making.promise);
    const store = new ThumbnailStore(makePreview);
    store.set(new Map([["/a", file("a")]]));
    store.subscribe("/a", () => {})();
    store.subscribe("/a", () => {});
    making.resolve(file("small a"));
    await vi.waitFor(async () => expect(await previewText(store, "/a")).toBe(btoa("small a")));
    expect(makePreview).toHaveBeenCalledTimes(1);
  });

  it("tells the entries of the previews made within a frame together, at the next frame", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    try {
      const made: Record<string, ReturnType<typeof fake.deferred<Blob>>> = { a: fake.deferred(), b: fake.deferred() };
      const store = new ThumbnailStore(async (blob) => made[await blob.text()].promise);
      const told: string[] = [];
      store.set(new Map([["/a", file("a")], ["/b", file("b")]]));
      store.subscribe("/a", () => told.push("a"));
      store.subscribe("/b", () => told.push("b"));
      made.a.resolve(file("small a"));
      made.b.resolve(file("small b"));
      await vi.waitFor(() => expect(store.get("/b")).toBeDefined());
      expect(told).toEqual([]);
      expect(frames).toHaveLength(1);
      frames[0](0);
      expect(told.sort()).toEqual(["a", "b"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("makes a replaced file's preview again and gives up the old one's URL", async () => {
    const store = new ThumbnailStore(async (blob) => file(`small ${await blob.text()}`));
    store.subscribe("/a", () => {});
    store.set(new Map([["/a", file("old")]]));
    await vi.waitFor(async () => expect(await previewText(store, "/a")).toBe(btoa("small old")));
    const oldUrl = store.get("/a");
    store.set(new Map([["/a", file("new")]]));
    expect(await fake.dataUrlAt(oldUrl)).toBeNull();
    await vi.waitFor(async () => expect(await previewText(store, "/a")).toBe(btoa("small new")));
  });
});

describe("previews", () => {
  it.each([
    [1024, 1024, 64, 64],
    [300, 100, 64, 21],
    [100, 4000, 2, 64],
    [5000, 10, 64, 1],
  ])("a %i x %i image's preview is %i x %i", (width, height, w, h) => {
    expect(previewSize(width, height)).toEqual({ width: w, height: h });
  });
});
