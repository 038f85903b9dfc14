// SPDX-License-Identifier: GPL-3.0-or-later
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fakeShell";
import { ThumbnailStore } from "./thumbnails";
import {
  INITIAL_WORKSPACE_STATE,
  isImageFile,
  loadFolderImages,
  readImageAsDataUrl,
  relativePathOf,
  scanFolder,
  withFolderListEvent,
  type FolderListEvent,
  type WorkspaceViewState,
} from "./workspaceFiles";


type Entry = { name: string; isDirectory?: boolean; isSymlink?: boolean };
const file = (name: string): Entry => ({ name });
const dir = (name: string): Entry => ({ name, isDirectory: true });

// A folder tree; `refused` are folders whose reading fails with that error.
function folders(tree: Record<string, Entry[]>, refused: Record<string, string> = {}) {
  fake.handle("fs.read_dir", ({ path }) => {
    if (refused[path as string]) return Promise.reject(refused[path as string]);
    const entries = tree[path as string];
    if (!entries) return Promise.reject("No such file or directory (os error 2)");
    return entries.map((e) => ({ name: e.name, isDirectory: !!e.isDirectory, isFile: !e.isDirectory, isSymlink: !!e.isSymlink }));
  });
}

beforeEach(() => fake.resetFakeShell());

describe("scanFolder", () => {
  const tree = {
    "/art": [
      file("b.png"),
      file("notes.png.txt"),
      file("A.png"),
      file("img10.png"),
      { name: "link.png", isSymlink: true },
      file(".QuArVeL"),
      dir(".quarvel"),
      dir("sub"),
      file("a.png"),
      file("img2.png"),
    ],
    "/art/sub": [file("Photo.PNG"), dir(".Quarvel"), dir("deeper")],
    "/art/sub/deeper": [file("x.webp")],
  };

  it("lists only this folder's images, sorted, without the workspace folder or links", async () => {
    folders(tree);
    const { images } = await scanFolder("/art", false, () => true);
    expect(images.map((i) => i.relativePath)).toEqual(["a.png", "A.png", "b.png", "img10.png", "img2.png"]);
    expect(images[0]).toEqual({ name: "a.png", relativePath: "a.png", fullPath: "/art/a.png" });
    expect(fake.argsOf("fs.read_dir")).toEqual([{ path: "/art" }]);
  });

  it("descends into subfolders with '/' relative paths when asked", async () => {
    folders(tree);
    const { images } = await scanFolder("/art", true, () => true);
    expect(images.map((i) => i.relativePath)).toContain("sub/Photo.PNG");
    expect(images.find((i) => i.name === "x.webp")).toEqual({
      name: "x.webp",
      relativePath: "sub/deeper/x.webp",
      fullPath: "/art/sub/deeper/x.webp",
    });
    expect(fake.argsOf("fs.read_dir").map((a) => a.path)).not.toContain("/art/sub/.Quarvel");
  });

  it("joins with backslashes under a drive root without doubling the separator", async () => {
    folders({ "C:\\": [dir("sub")], "C:\\sub": [file("a.png")] });
    expect((await scanFolder("C:\\", true, () => true)).images).toEqual([
      { name: "a.png", relativePath: "sub/a.png", fullPath: "C:\\sub\\a.png" },
    ]);
  });

  it("fails naming the folder itself when it cannot be read", async () => {
    folders({});
    await expect(scanFolder("/art", true, () => true)).rejects.toThrow(
      "Could not read /art: No such file or directory (os error 2)",
    );
  });

  it("lists the images of the readable subfolders and names each unreadable one with its cause", async () => {
    folders(
      {
        "/art": [file("a.png"), dir("locked"), dir("open"), dir("gone")],
        "/art/open": [file("b.png"), dir("inner")],
        "/art/open/inner": [file("c.png")],
      },
      { "/art/locked": "IO error: /art/locked: Permission denied (os error 13)" },
    );
    const { images, unreadable } = await scanFolder("/art", true, () => true);
    expect(images.map((i) => i.relativePath)).toEqual(["a.png", "open/b.png", "open/inner/c.png"]);
    expect(unreadable).toEqual([
      { relativePath: "gone", cause: "No such file or directory" },
      { relativePath: "locked", cause: "Permission denied" },
    ]);
  });

  it("gives nothing once the scan is no longer wanted", async () => {
    folders(tree);
    let wanted = true;
    fake.handle("fs.read_dir", () => {
      wanted = false;
      return [{ name: "a.png", isDirectory: false, isFile: true, isSymlink: false }];
    });
    expect(await scanFolder("/art", false, () => wanted)).toEqual({ images: [], unreadable: [] });
  });
});

describe("loadFolderImages", () => {
  const names = "abcdefghij".split("").map((n) => `${n}.png`);
  const bytes = (name: string) => Uint8Array.from(name, (c) => c.charCodeAt(0));
  const url = (name: string) => `data:image/png;base64,${btoa(name)}`;

  // A folder whose file reads wait until the test answers them, one by one.
  function slowFolder() {
    folders({ "/art": names.map(file) });
    const reads = new Map<string, ReturnType<typeof fake.deferred<Uint8Array>>>();
    fake.handle("fs.read_file", ({ path }) => {
      const read = fake.deferred<Uint8Array>();
      reads.set((path as string).slice("/art/".length), read);
      return read.promise;
    });
    let state: WorkspaceViewState = { ...INITIAL_WORKSPACE_STATE, mode: "/art", scanning: true, loadingThumbnails: true };
    const update = (event: FolderListEvent) => {
      state = withFolderListEvent(state, event);
    };
    return { reads, update, state: () => state };
  }

  const reading = (reads: Map<string, unknown>) => [...reads.keys()];
  const shown = (store: ThumbnailStore) => names.filter((n) => store.get(`/art/${n}`) !== undefined);

  it("reads eight at a time and shows the thumbnails in list order, passing over one that cannot be read", async () => {
    const { reads, update, state } = slowFolder();
    const store = new ThumbnailStore(null);
    const loaded = loadFolderImages("/art", false, () => true, update, () => {}, store);
    await vi.waitFor(() => expect(reading(reads)).toEqual(names.slice(0, 8)));
    expect(state().folderImages.map((i) => i.name)).toEqual(names);

    reads.get("c.png")!.resolve(bytes("c.png"));
    reads.get("b.png")!.reject("denied");
    await vi.waitFor(() => expect(reading(reads)).toEqual(names));
    await new Promise((r) => requestAnimationFrame(r));
    expect(shown(store)).toEqual([]);
    reads.get("a.png")!.resolve(bytes("a.png"));
    await vi.waitFor(() => expect(shown(store)).toEqual(["a.png", "c.png"]));
    expect(state().loadingThumbnails).toBe(true);
    for (const n of names.slice(3)) reads.get(n)!.resolve(bytes(n));
    await loaded;
    expect(shown(store)).toEqual(names.filter((n) => n !== "b.png"));
    expect(await fake.dataUrlAt(store.get("/art/j.png"))).toBe(url("j.png"));
    expect(state().loadingThumbnails).toBe(false);
  });

  it("reads nothing more and shows nothing once a newer scan has begun", async () => {
    const { reads, update, state } = slowFolder();
    const store = new ThumbnailStore(null);
    let wanted = true;
    const loaded = loadFolderImages("/art", false, () => wanted, update, () => {}, store);
    await vi.waitFor(() => expect(reads.size).toBe(8));
    wanted = false;
    for (const read of reads.values()) read.resolve(bytes("x"));
    await loaded;
    expect(reads.size).toBe(8);
    expect(shown(store)).toEqual([]);
    expect(state().loadingThumbnails).toBe(true);
  });

  it("starts no read while the store's background work is held, and goes on once it is released", async () => {
    const { reads, update } = slowFolder();
    const store = new ThumbnailStore(null);
    const loaded = loadFolderImages("/art", false, () => true, update, () => {}, store);
    await vi.waitFor(() => expect(reading(reads)).toEqual(names.slice(0, 8)));
    const release = store.hold();
    for (const n of names.slice(0, 3)) reads.get(n)!.resolve(bytes(n));
    await vi.waitFor(() => expect(shown(store)).toEqual(names.slice(0, 3)));
    expect(reads.size).toBe(8);
    release();
    await vi.waitFor(() => expect(reading(reads)).toEqual(names));
    for (const n of names.slice(3)) reads.get(n)!.resolve(bytes(n));
    await loaded;
    expect(shown(store)).toEqual(names);
  });

  it("does not read again the thumbnails it already holds", async () => {
    folders({ "/art": names.map(file) });
    fake.handle("fs.read_file", ({ path }) => bytes(path as string));
    const store = new ThumbnailStore(null);
    store.reset(new Map(names.slice(1).map((n) => [`/art/${n}`, new Blob([n])])));
    await loadFolderImages("/art", false, () => true, () => {}, () => {}, store);
    expect(fake.argsOf("fs.read_file")).toEqual([{ path: "/art/a.png" }]);
    expect(shown(store)).toEqual(names);
  });
});

describe("path helpers", () => {
  it.each([
    ["photo.PNG", true],
    ["x.jpeg", true],
    ["notes.png.txt", false],
    ["/dir.png/readme", false],
    ["noextension", false],
  ])("isImageFile(%j) is %s", (name, expected) => expect(isImageFile(name)).toBe(expected));

  it.each([
    ["C:\\art\\sub\\a.png", "C:\\art", "sub/a.png"],
    ["/art/sub/a.png", "/art/", "sub/a.png"],
    ["/art", "/art", "/art"],
    ["/other/a.png", "/art", "/other/a.png"],
    ["/Art/a.png", "/art", "/Art/a.png"],
  ])("relativePathOf(%j, %j) is %j", (path, folder, expected) => expect(relativePathOf(path, folder)).toBe(expected));

  it("reads a file as a data URL typed by its extension, or null", async () => {
    fake.handle("fs.read_file", ({ path }) => (path === "/a.JPG" ? Uint8Array.from([0xff, 0xd8, 0xff]) : Promise.reject("denied")));
    expect(await readImageAsDataUrl("/a.JPG")).toBe("data:image/jpeg;base64,/9j/");
    expect(await readImageAsDataUrl("/missing.png")).toBeNull();
  });
});
