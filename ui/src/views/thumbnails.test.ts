// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import * as fake from "../test/fakeShell";
import { ThumbnailStore } from "./thumbnails";

describe("ThumbnailStore", () => {
  it("keeps a kept thumbnail's URL and gives up the URLs of thumbnails that go or are replaced", async () => {
    const store = new ThumbnailStore();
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
