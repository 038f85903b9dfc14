// SPDX-License-Identifier: GPL-3.0-or-later
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import * as fake from "../test/fakeShell";
import WorkspaceView from "./WorkspaceView";


const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);

function disk(dirs: Record<string, string[]>, files: string[]) {
  fake.handle("fs.stat", ({ path }) => {
    const p = path as string;
    if (p in dirs) return { isDirectory: true, isFile: false };
    if (files.includes(p)) return { isDirectory: false, isFile: true };
    return Promise.reject(`No such file: ${p}`);
  });
  fake.handle("fs.read_dir", ({ path }) =>
    (dirs[path as string] ?? []).map((name) => {
      const isDirectory = `${path}/${name}` in dirs;
      return { name, isDirectory, isFile: !isDirectory, isSymlink: false };
    }),
  );
  fake.handle("fs.read_file", () => PNG);
  fake.handle("init_workspace_command", () => null);
}

async function renderView() {
  render(<WorkspaceView />);
  await waitFor(() => expect(fake.listenedEvents()).toContain("drag-drop"));
}

const banner = () => screen.getByRole("alert").textContent;
const overlay = () => document.querySelector(".workspace-drop-overlay");

beforeEach(() => {
  fake.resetFakeShell();
  fake.handle("detect_scale_command", () => new Promise(() => {}));
  fake.handle("batch_has_manifest_command", () => false);
});

describe("WorkspaceView", () => {
  it("opens a folder from the dialog, prepares it and lists its images with thumbnails", async () => {
    disk({ "/art": ["b.png", "a.png", ".quarvel", "readme.txt"] }, ["/art/a.png", "/art/b.png"]);
    fake.handle("dialog.open", () => "/art");
    await renderView();
    expect(screen.getByRole("heading", { name: "No Workspace Open" })).toBeTruthy();

    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    await waitFor(() => expect(screen.getByText("(2 images)")).toBeTruthy());
    expect(fake.argsOf("dialog.open")).toEqual([{ directory: true, multiple: false }]);
    fireEvent.click(within(screen.getByRole("banner")).getByRole("button", { name: "Open Folder" }));
    await waitFor(() => expect(fake.argsOf("init_workspace_command")).toEqual([{ workspacePath: "/art" }, { workspacePath: "/art" }]));
    await waitFor(() => expect(screen.getByText("(2 images)")).toBeTruthy());
    // Each entry is named once, by its path: the thumbnail adds no name of its own.
    const entries = () => screen.getAllByRole("button").filter((b) => b.className.startsWith("folder-nav-item"));
    expect(entries().map((b) => b.textContent)).toEqual(["a.png", "b.png"]);
    expect(screen.getByRole("button", { name: "b.png" })).toBe(entries()[1]);
    await waitFor(async () => expect(await fake.dataUrlAt(entries()[1].querySelector("img")!.getAttribute("src"))).toBe("data:image/png;base64,iVBORw=="));
    expect(document.querySelector(".workspace")!.className).toBe("workspace workspace-folder");

    fireEvent.click(screen.getByRole("button", { name: "a.png" }));
    // The analysis asked for at the click is the one the editor shows: it asks no other.
    await waitFor(() => expect(screen.getByRole("heading", { name: "a.png" })).toBeTruthy());
    expect(fake.argsOf("detect_scale_command")).toEqual([{ inputPath: "/art/a.png" }]);
    expect(entries()[0].className).toBe("folder-nav-item active");

    // The list is one tab stop, the open image's entry; Down and Up move the selection.
    const state = () => entries().map((b) => [b.tabIndex, b.getAttribute("aria-current")]);
    expect(state()).toEqual([[0, "true"], [-1, null]]);
    fireEvent.keyDown(entries()[0], { key: "ArrowDown" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "b.png" })).toBeTruthy());
    expect(state()).toEqual([[-1, null], [0, "true"]]);
    expect(fake.argsOf("detect_scale_command")).toEqual([{ inputPath: "/art/a.png" }, { inputPath: "/art/b.png" }]);
    expect(document.activeElement).toBe(entries()[1]);
    fireEvent.keyDown(entries()[1], { key: "ArrowDown" });
    fireEvent.keyDown(entries()[1], { key: "ArrowUp" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "a.png" })).toBeTruthy());
  });

  it("follows the folder's changes in place, keeping the open image, and takes Home, End and the page keys", async () => {
    const dirs = { "/art": ["a.png", "b.png", "c.png"] };
    const files = ["/art/a.png", "/art/b.png", "/art/c.png"];
    disk(dirs, files);
    fake.handle("dialog.open", () => "/art");
    await renderView();
    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    await waitFor(() => expect(screen.getByText("(3 images)")).toBeTruthy());
    const entries = () => screen.getAllByRole("button").filter((b) => b.className.startsWith("folder-nav-item"));
    fireEvent.click(screen.getByRole("button", { name: "a.png" }));
    await waitFor(() => expect(screen.getByRole("heading", { name: "a.png" })).toBeTruthy());

    fireEvent.keyDown(entries()[0], { key: "End" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "c.png" })).toBeTruthy());
    expect(document.activeElement).toBe(entries()[2]);
    fireEvent.keyDown(entries()[2], { key: "Home" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "a.png" })).toBeTruthy());
    fireEvent.keyDown(entries()[0], { key: "PageDown" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "b.png" })).toBeTruthy());

    // b.png was deleted and d.jpg written outside the program; another folder's news is not ours.
    dirs["/art"] = ["a.png", "c.png", "d.jpg"];
    const readsOfA = () => fake.argsOf("fs.read_file").filter((a) => a.path === "/art/a.png").length;
    const readsBefore = readsOfA();
    act(() => fake.emit("folder-changed", { folder: "/elsewhere", paths: ["x.png"] }));
    act(() => fake.emit("folder-changed", { folder: "/art", paths: ["b.png", "d.jpg"] }));
    await waitFor(() => expect(screen.getByText("(3 images)")).toBeTruthy());
    await waitFor(() => expect(entries().map((b) => b.getAttribute("aria-label"))).toEqual(["a.png", "c.png", "d.jpg"]));
    expect(screen.getByRole("heading", { name: "b.png" })).toBeTruthy();
    // The editor stays, and says that its file is gone and what is left to do.
    expect(document.querySelector(".editor-notice")!.textContent).toMatch(/^\/art\/b\.png is gone: .*Save is off until the file is back; Save As\.\.\. writes the result made from the copy read when it was opened\.$/);
    // The open image's analysis never answers here, so the list's reads wait out the
    // selection's hold before the new file is read.
    await waitFor(() => expect(fake.argsOf("fs.read_file").some((a) => a.path === "/art/d.jpg")).toBe(true), { timeout: 4000 });
    expect(readsOfA()).toBe(readsBefore);

    // Ctrl+A selects nothing outside a text field.
    const outside = new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true });
    entries()[0].dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(true);
  });

  it("cuts a long name in its middle and gives the whole name as tooltip and accessible name", async () => {
    disk({ "/art": ["crawl_main_0384_05.jpg", "crawl_main_0384_05.png"] }, ["/art/crawl_main_0384_05.jpg", "/art/crawl_main_0384_05.png"]);
    fake.handle("dialog.open", () => "/art");
    await renderView();
    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    const entry = await screen.findByRole("button", { name: "crawl_main_0384_05.jpg" });
    expect(entry.getAttribute("title")).toBe("crawl_main_0384_05.jpg");
    expect(entry.querySelector(".nav-name-head")!.textContent).toBe("crawl_main_0");
    expect(entry.querySelector(".nav-name-tail")!.textContent).toBe("384_05.jpg");
  });

  it("opens the editor of a picked image at once, and shows the image once its file is read", async () => {
    disk({ "/art": ["a.png"] }, []);
    const file = fake.deferred<Uint8Array>();
    let read = 0;
    // The list's read fails, so the pick reads the file itself.
    fake.handle("fs.read_file", () => (++read === 1 ? Promise.reject("busy") : file.promise));
    fake.handle("dialog.open", () => "/art");
    await renderView();
    fireEvent.click(within(screen.getByRole("banner")).getByRole("button", { name: "Open Folder" }));
    fireEvent.click(await screen.findByRole("button", { name: "a.png" }));
    expect(await screen.findByRole("heading", { name: "a.png" })).toBeTruthy();
    expect(screen.getByText("Analyzing...")).toBeTruthy();
    expect(screen.getByText("Loading...")).toBeTruthy();
    await act(async () => file.resolve(PNG));
    await waitFor(() => expect(screen.getByAltText("Original").getAttribute("src")).toBe("data:image/png;base64,iVBORw=="));
  });

  it("starts no thumbnail read while an image picked in the list is analysed", async () => {
    const names = Array.from({ length: 12 }, (_, i) => `${String.fromCharCode(97 + i)}.png`);
    disk({ "/art": names }, []);
    const reads: string[] = [];
    const answers: (() => void)[] = [];
    fake.handle("fs.read_file", ({ path }) => {
      reads.push(path as string);
      return new Promise<Uint8Array>((resolve) => answers.push(() => resolve(PNG)));
    });
    const analysis = fake.deferred<unknown>();
    fake.handle("detect_scale_command", () => analysis.promise);
    fake.handle("dialog.open", () => "/art");
    await renderView();
    fireEvent.click(within(screen.getByRole("banner")).getByRole("button", { name: "Open Folder" }));
    await waitFor(() => expect(reads).toHaveLength(8));
    // Once the first file is in, the next read begins; those that the click frees wait.
    answers[0]();
    const entry = await screen.findByRole("button", { name: "a.png" });
    await waitFor(() => expect(entry.querySelector("img")).toBeTruthy());
    expect(reads).toHaveLength(9);
    fireEvent.click(entry);
    await waitFor(() => expect(fake.argsOf("detect_scale_command")).toHaveLength(1));
    for (const answer of answers.slice(1)) answer();
    await new Promise((r) => setTimeout(r, 50));
    expect(reads).toHaveLength(9);
    analysis.resolve({ detected_scale: 1, is_ai_upscaled: false, dimensions: [4, 4], estimated_native_size: [4, 4] });
    await waitFor(() => expect(reads).toHaveLength(12));
  });

  it.each([
    [["/notes.txt"], "Could not open: Error: Choose a folder or a PNG, JPG, JPEG, BMP, or WebP image."],
    [["/a.png", "/b.png"], "Drop one image or one folder at a time."],
    [[], "Drop one image or one folder at a time."],
    [["/nowhere.png"], "Could not open: No such file: /nowhere.png"],
  ])("refuses a drop of %j", async (paths, message) => {
    disk({}, ["/notes.txt", "/a.png", "/b.png"]);
    await renderView();
    act(() => fake.drag({ type: "enter", paths, position: { x: 0, y: 0 } }));
    expect(overlay()!.textContent).toBe("Drop an image or folder to open");
    act(() => fake.drag({ type: "drop", paths, position: { x: 0, y: 0 } }));
    expect(overlay()).toBeNull();
    await waitFor(() => expect(banner()).toBe(message));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("opens a dropped image in quick edit and closes back to the empty state", async () => {
    disk({}, ["C:\\pics\\hero.png"]);
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["C:\\pics\\hero.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(screen.getByRole("heading", { name: "hero.png" })).toBeTruthy());
    expect(document.querySelector(".workspace")!.className).toBe("workspace workspace-quick-edit");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByRole("heading", { name: "No Workspace Open" })).toBeTruthy();
  });

  it("opens a folder whose workspace cannot be made for viewing, and says what is off and why", async () => {
    disk({ "/ro": ["a.png"] }, ["/ro/a.png"]);
    fake.handle("init_workspace_command", () => Promise.reject("IO error: /ro/.quarvel: Permission denied (os error 13)"));
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["/ro"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(screen.getByText("(1 images)")).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
    const reason =
      "Open for viewing only: the workspace folder could not be made (/ro/.quarvel: Permission denied). " +
      "Bulk Process, versions and Save over an image need it; Save As... writes elsewhere.";
    expect(document.querySelector(".workspace-notice")!.textContent).toBe(reason);
    const bulk = screen.getByRole("button", { name: "Bulk Process" }) as HTMLButtonElement;
    expect([bulk.disabled, bulk.title]).toEqual([true, reason]);
    fireEvent.click(screen.getByRole("button", { name: "a.png" }));
    await waitFor(() => expect(document.querySelector(".editor-notice")!.textContent).toBe(reason));
    // A folder that can be a workspace has none of it.
    fake.handle("init_workspace_command", () => null);
    disk({ "/art": ["b.png"] }, ["/art/b.png"]);
    act(() => fake.drag({ type: "drop", paths: ["/art"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(screen.getByText("(1 images)") && screen.getByTitle("/art")).toBeTruthy());
    expect(document.querySelector(".workspace-notice")).toBeNull();
    expect((screen.getByRole("button", { name: "Bulk Process" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says why an image could not be read, and marks the same failure again as a new attempt", async () => {
    disk({}, ["/hero.png"]);
    fake.handle("fs.read_file", () => Promise.reject("IO error: /hero.png: Permission denied (os error 13)"));
    await renderView();
    const text = "Could not open: Error: Could not read image: /hero.png: Permission denied";
    act(() => fake.drag({ type: "drop", paths: ["/hero.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(banner()).toBe(text));
    act(() => fake.drag({ type: "drop", paths: ["/hero.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(banner()).toBe(text + " (attempt 2)"));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    act(() => fake.drag({ type: "drop", paths: ["/hero.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(banner()).toBe(text));
  });

  it("drops the list of a folder that another open has overtaken", async () => {
    disk({ "/a": ["old.png"], "/b": ["new.png"] }, []);
    const slowRead = fake.deferred<unknown>();
    fake.handle("fs.read_dir", ({ path }) =>
      path === "/a" ? slowRead.promise : [{ name: "new.png", isDirectory: false, isFile: true, isSymlink: false }],
    );
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["/a"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(fake.argsOf("fs.read_dir")).toEqual([{ path: "/a" }]));
    act(() => fake.drag({ type: "drop", paths: ["/b"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(screen.getByText("(1 images)")).toBeTruthy());
    await act(async () => slowRead.resolve([{ name: "old.png", isDirectory: false, isFile: true, isSymlink: false }]));
    expect(screen.queryByText("old.png")).toBeNull();
    expect(screen.getByText("new.png")).toBeTruthy();
  });

  it("shows why a folder could not be read, and the subfolder hint once dismissed", async () => {
    disk({ "/art": [] }, []);
    fake.handle("fs.read_dir", () => Promise.reject("Permission denied"));
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["/art"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(banner()).toBe("Error: Could not read /art: Permission denied"));
    expect(screen.getByText("Folder could not be loaded")).toBeTruthy();
    expect(screen.getByText("(0 images)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.getByText("No images in this folder. Enable Include subfolders to search inside it.")).toBeTruthy();
  });

  it("refuses every open while a bulk run is going on, and rescans when it ends", async () => {
    disk({ "/art": ["a.png"] }, ["/art/a.png", "/x.png"]);
    const run = fake.deferred();
    fake.handle("batch_process_command", () => run.promise);
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["/art"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(screen.getByText("(1 images)")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Bulk Process" }));
    fireEvent.click(screen.getByRole("button", { name: "Apply to All" }));
    await waitFor(() => expect(fake.argsOf("batch_process_command")).toHaveLength(1));

    for (const name of ["Open Folder", "Open Image", "Close"]) {
      expect((within(document.querySelector(".workspace")! as HTMLElement).getAllByRole("button", { name })[0] as HTMLButtonElement).disabled).toBe(true);
    }
    act(() => fake.drag({ type: "over", position: { x: 0, y: 0 } }));
    expect(overlay()!.textContent).toBe("Bulk operation in progress");
    act(() => fake.drag({ type: "drop", paths: ["/x.png"], position: { x: 0, y: 0 } }));
    expect(banner()).toBe("Wait for the bulk operation to finish before opening another image or folder.");
    expect(fake.argsOf("fs.stat")).toHaveLength(1);

    await act(async () => run.resolve(null));
    await waitFor(() => expect(fake.argsOf("fs.read_dir")).toHaveLength(2));
    expect(screen.getByRole("heading", { name: "Bulk Process" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Open Folder" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("after a bulk run reads again only the files the run rewrote, and lists the files that came and went", async () => {
    const dirs = { "/art": ["a.png", "b.png", "c.png"] };
    disk(dirs, []);
    let version = 1;
    fake.handle("fs.read_file", () => Uint8Array.from([version]));
    fake.handle("batch_process_command", () => {
      fake.emit("batch-progress", { index: 0, total: 3, current_file: "/art/b.png", status: "done", error: null });
      fake.emit("batch-progress", { index: 1, total: 3, current_file: "/art/c.png", status: "error", error: "bad" });
      version = 2;
      dirs["/art"] = ["a.png", "b.png", "d.png"];
      return null;
    });
    await renderView();
    act(() => fake.drag({ type: "drop", paths: ["/art"], position: { x: 0, y: 0 } }));
    const thumbnails = () =>
      Promise.all([...document.querySelectorAll(".folder-nav-item")].map(async (b) => [b.textContent, await fake.dataUrlAt(b.querySelector("img")?.getAttribute("src"))]));
    await waitFor(async () => expect(await thumbnails()).toEqual([["a.png", "data:image/png;base64,AQ=="], ["b.png", "data:image/png;base64,AQ=="], ["c.png", "data:image/png;base64,AQ=="]]));

    fireEvent.click(screen.getByRole("button", { name: "Bulk Process" }));
    const before = fake.argsOf("fs.read_file").length;
    fireEvent.click(screen.getByRole("button", { name: "Apply to All" }));
    await waitFor(async () => expect(await thumbnails()).toEqual([["a.png", "data:image/png;base64,AQ=="], ["b.png", "data:image/png;base64,Ag=="], ["d.png", "data:image/png;base64,Ag=="]]));
    expect(fake.argsOf("fs.read_file").slice(before)).toEqual([{ path: "/art/b.png" }, { path: "/art/d.png" }]);
    await waitFor(() => expect(document.querySelector(".loading-dots")).toBeNull());
  });
});
