// SPDX-License-Identifier: GPL-3.0-or-later
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fakeShell";
import { pngHeader } from "../test/pngHeader";
import ImageEditor, { type ImageEditorProps } from "./ImageEditor";


const AI_SCALE = {
  detected_scale: 3,
  grid_detected: true,
  confidence: 0.9,
  is_ai_upscaled: true,
  dimensions: [35, 35],
  estimated_native_size: [11, 11],
};
const NATIVE_SCALE = { ...AI_SCALE, detected_scale: 8, is_ai_upscaled: false, dimensions: [800, 600], estimated_native_size: [100, 75] };

function renderEditor(scale: object | Promise<never>, props: Partial<ImageEditorProps> = {}) {
  fake.handle("detect_scale_command", () => scale);
  const all: ImageEditorProps = {
    imagePath: "/art/sub/hero.png",
    imageName: "sub/hero.png",
    originalImage: "data:image/png;base64,AAAA",
    quickEdit: false,
    workspacePath: "/art",
    onClose: vi.fn(),
    onSaved: vi.fn(),
    outlineColor: "#ff8000",
    onOutlineColorChange: vi.fn(),
    ...props,
  };
  render(<ImageEditor {...all} />);
  return all;
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

/** Answers each request of the command only when the test settles it. */
function heldAnswers(command: string) {
  const held: ReturnType<typeof fake.deferred>[] = [];
  fake.handle(command, () => {
    const answer = fake.deferred();
    held.push(answer);
    return answer.promise;
  });
  return held;
}
const step1 = () => screen.findByRole("heading", { name: "Step 1: Downscale" });
const sizeField = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;

beforeEach(() => {
  fake.resetFakeShell();
  fake.handle("downscale_preview_command", () => Uint8Array.from([1, 2, 3]));
  fake.handle("generate_preview_command", () => Uint8Array.from([4, 5, 6]));
  fake.handle("detect_outline_command", () => ({ has_outline: false, outline_color: null, confidence: 0.2, edge_pixel_count: 9 }));
  fake.handle("backup_original_command", () => "0123456789abcdef_original.png");
  fake.handle("process_and_save_command", () => null);
  fake.handle("add_version_command", () => null);
});

describe("ImageEditor analysis and Step 1", () => {
  it("starts from the detected native size and previews it once the fields rest", async () => {
    renderEditor(AI_SCALE);
    expect(screen.getByText("Analyzing...")).toBeTruthy();
    await step1();
    expect(screen.getByText("AI Upscaled 3x").className).toBe("badge ai");
    expect(screen.getByText("Target (11 x 11)")).toBeTruthy();
    expect(fake.argsOf("downscale_preview_command")).toEqual([]);
    await waitFor(() => expect(screen.getByAltText("Downscaled").getAttribute("src")).toBe("data:image/png;base64,AQID"));
    expect(fake.argsOf("downscale_preview_command")).toEqual([
      { inputPath: "/art/sub/hero.png", targetWidth: 11, targetHeight: 11, autoTrim: true, backgroundSettings: null },
    ]);

    // A burst of edits sends one request with the last values.
    fireEvent.change(sizeField("Width"), { target: { value: "20" } });
    fireEvent.change(sizeField("Width"), { target: { value: "21.7" } });
    fireEvent.click(screen.getByLabelText("Remove background"));
    await waitFor(() => expect(fake.argsOf("downscale_preview_command")).toHaveLength(2));
    expect(fake.argsOf("downscale_preview_command")[1]).toMatchObject({ targetWidth: 21, targetHeight: 11, backgroundSettings: { tolerance: 30 } });

    // Reset goes back to the analysis's count of cells.
    click("Reset");
    expect([sizeField("Width").value, sizeField("Height").value]).toEqual(["11", "11"]);
  });

  it("sends no preview while a size is 0, shows what is typed, and disables '-' at 1", async () => {
    renderEditor(AI_SCALE);
    await step1();
    await waitFor(() => expect(fake.argsOf("downscale_preview_command")).toHaveLength(1));
    fireEvent.change(sizeField("Height"), { target: { value: "" } });
    fireEvent.change(sizeField("Width"), { target: { value: "1" } });
    expect(screen.getByText("Target (1 x 0)")).toBeTruthy();
    expect(sizeField("Height").value).toBe("");
    expect((screen.getByRole("button", { name: "Decrease width" }) as HTMLButtonElement).disabled).toBe(true);
    await new Promise((r) => setTimeout(r, 300));
    expect(fake.argsOf("downscale_preview_command")).toHaveLength(1);

    // A cleared field takes what is typed next as it stands; leaving it shows the size.
    fireEvent.change(sizeField("Height"), { target: { value: "16" } });
    expect(sizeField("Height").value).toBe("16");
    fireEvent.change(sizeField("Height"), { target: { value: "" } });
    fireEvent.blur(sizeField("Height"));
    expect(sizeField("Height").value).toBe("0");
    // A size set by a button replaces the typed text.
    fireEvent.change(sizeField("Width"), { target: { value: "7.9" } });
    click("Increase width");
    expect(sizeField("Width").value).toBe("8");
  });

  it("never lets an older preview's late answer replace a newer one", async () => {
    const held = heldAnswers("downscale_preview_command");
    renderEditor(AI_SCALE);
    await step1();
    await waitFor(() => expect(held).toHaveLength(1));
    fireEvent.change(sizeField("Width"), { target: { value: "12" } });
    await waitFor(() => expect(held).toHaveLength(2));
    const shown = () => screen.queryByAltText("Downscaled")?.getAttribute("src");

    await act(async () => held[1].resolve(Uint8Array.from([7, 8, 9])));
    expect(shown()).toBe("data:image/png;base64,BwgJ");
    await act(async () => held[0].resolve(Uint8Array.from([1, 2, 3])));
    expect(shown()).toBe("data:image/png;base64,BwgJ");

    // The older answer arriving first neither shows nor ends the newer one's loading.
    fireEvent.change(sizeField("Width"), { target: { value: "13" } });
    await waitFor(() => expect(held).toHaveLength(3));
    fireEvent.change(sizeField("Width"), { target: { value: "14" } });
    await waitFor(() => expect(held).toHaveLength(4));
    await act(async () => held[2].resolve(Uint8Array.from([1, 1, 1])));
    expect(shown()).toBeUndefined();
    expect(screen.getAllByText("Loading...")).toHaveLength(1);
    await act(async () => held[3].resolve(Uint8Array.from([2, 2, 2])));
    expect(shown()).toBe("data:image/png;base64,AgIC");
  });

  it("says why an image could not be read, under its name, and offers no step", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderEditor(Promise.reject("Processing error: Failed to load /art/sub/hero.png: bad PNG"));
    await screen.findByRole("alert");
    expect(error).toHaveBeenCalledWith("Scale detection failed:", "Processing error: Failed to load /art/sub/hero.png: bad PNG");
    // The file and the cause, not the back end's kind of error.
    expect(screen.getByRole("alert").textContent).toBe("Could not read /art/sub/hero.png: the file is damaged or not an image of its kind (bad PNG)");
    expect(screen.getByRole("heading", { name: "sub/hero.png" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Step 1: Downscale" })).toBeNull();
    expect(screen.queryByText(/0 x 0/)).toBeNull();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Close"]);
    await new Promise((r) => setTimeout(r, 300));
    expect(fake.argsOf("downscale_preview_command")).toEqual([]);
    error.mockRestore();
  });

  it("shows the size the back end makes where trimming changes it, and then saves that size", async () => {
    fake.handle("downscale_preview_command", () => pngHeader(9, 10));
    fake.handle("generate_preview_command", () => pngHeader(9, 10));
    renderEditor(AI_SCALE);
    await step1();
    expect(screen.getByText("Target (11 x 11)")).toBeTruthy();
    await screen.findByText("Target (11 x 11) → 9 x 10 after trim");
    // A size typed anew shows no result until its own preview has come.
    fireEvent.change(sizeField("Width"), { target: { value: "12" } });
    expect(screen.getByText("Target (12 x 11)")).toBeTruthy();
    await screen.findByText("Target (12 x 11) → 9 x 10 after trim");
    click("Confirm & Continue →");
    await screen.findByText("9 x 10");
    expect(screen.getByText("9 x 10").className).toBe("badge");
  });
});

describe("ImageEditor post-processing", () => {
  const base = {
    backgroundSettings: null,
    alphaSettings: { low_cutoff: 200, high_min: 200, high_max: 255 },
    mergeSettings: { threshold: 3 },
    outlineSettings: { color: [255, 128, 0, 255], connectivity: "four", thickness: 1, edge_transparent_cutoff: 0 },
  };

  it.each([
    ["an AI image confirmed at its native size", AI_SCALE, null, "Confirm & Continue →", { enabled: true, auto_trim: true, target_width: 11, target_height: 11 }, "Downscaled"],
    ["an AI image confirmed with a width of 0", AI_SCALE, "0", "Confirm & Continue →", { enabled: true, auto_trim: true, target_height: 11 }, "Downscaled"],
    ["an AI image skipped", AI_SCALE, null, "Skip (Keep Original)", null, "Original"],
    ["a native image confirmed at its own size", NATIVE_SCALE, null, "Confirm & Continue →", { enabled: true, auto_trim: true, target_width: 800, target_height: 600 }, "Trimmed"],
    ["a native image confirmed at its own size untrimmed", NATIVE_SCALE, "untrimmed", "Confirm & Continue →", null, "Original"],
    ["a native image confirmed at another size", NATIVE_SCALE, "28", "Confirm & Continue →", { enabled: true, auto_trim: true, target_width: 28, target_height: 28 }, "Downscaled"],
  ])("previews %s with the five records", async (_name, scale, size, button, downscaleSettings, caption) => {
    renderEditor(scale);
    await step1();
    if (size === "0") fireEvent.change(sizeField("Width"), { target: { value: size } });
    if (size === "untrimmed") fireEvent.click(screen.getByLabelText("Auto-trim transparent borders"));
    if (size === "28") for (const side of ["Width", "Height"]) fireEvent.change(sizeField(side), { target: { value: size } });
    click(button);
    await waitFor(() => expect(screen.getByAltText("Preview").getAttribute("src")).toBe("data:image/png;base64,BAUG"));
    expect(fake.argsOf("generate_preview_command")).toEqual([{ inputPath: "/art/sub/hero.png", downscaleSettings, ...base }]);
    expect(screen.getByText(caption).className).toBe("pane-label");
  });

  it("follows setting changes with one debounced preview", async () => {
    renderEditor(NATIVE_SCALE);
    await step1();
    click("Confirm & Continue →");
    await waitFor(() => expect(fake.argsOf("generate_preview_command")).toHaveLength(1));
    fireEvent.change(screen.getByLabelText("Merge threshold"), { target: { value: "4.5" } });
    fireEvent.change(screen.getByLabelText("Outline thickness"), { target: { value: "3" } });
    fireEvent.click(screen.getByLabelText("Remove BG"));
    expect(screen.getByText("4.5")).toBeTruthy();
    expect(screen.getByText("3px")).toBeTruthy();
    await waitFor(() => expect(fake.argsOf("generate_preview_command")).toHaveLength(2));
    expect(fake.argsOf("generate_preview_command")[1]).toMatchObject({
      backgroundSettings: { tolerance: 30 },
      mergeSettings: { threshold: 4.5 },
      outlineSettings: { thickness: 3 },
    });
  });

  it("shows the newest post-processing preview whatever order the answers come in", async () => {
    const held = heldAnswers("generate_preview_command");
    renderEditor(NATIVE_SCALE);
    await step1();
    click("Confirm & Continue →");
    await waitFor(() => expect(held).toHaveLength(1));
    fireEvent.change(screen.getByLabelText("Merge threshold"), { target: { value: "4.5" } });
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[1].resolve(Uint8Array.from([7, 8, 9])));
    await act(async () => held[0].resolve(Uint8Array.from([1, 2, 3])));
    expect(screen.getByAltText("Preview").getAttribute("src")).toBe("data:image/png;base64,BwgJ");
  });

  it("warns of an existing outline only while the outline is on", async () => {
    fake.handle("detect_outline_command", () => ({ has_outline: true, outline_color: [17, 6, 2, 255], confidence: 0.853, edge_pixel_count: 40 }));
    renderEditor(AI_SCALE);
    await step1();
    click("Confirm & Continue →");
    await screen.findByText("⚠ Existing outline detected (85% confidence)");
    expect((document.querySelector(".color-swatch") as HTMLElement).style.backgroundColor).toBe("rgb(17, 6, 2)");
    fireEvent.click(screen.getByLabelText(/^Outline/, { selector: "input[type=checkbox]" }));
    expect(screen.queryByRole("status", { name: /Existing outline detected/ })).toBeNull();
    fireEvent.click(screen.getByLabelText(/^Outline/, { selector: "input[type=checkbox]" }));
    await screen.findByText(/Existing outline detected/);
    expect(fake.argsOf("detect_outline_command")).toHaveLength(2);
  });
});

describe("ImageEditor save", () => {
  async function confirmed(props: Partial<ImageEditorProps> = {}) {
    const all = renderEditor(AI_SCALE, props);
    await step1();
    click("Confirm & Continue →");
    await waitFor(() => expect(fake.argsOf("generate_preview_command")).toHaveLength(1));
    return all;
  }
  const saveCalls = () => fake.callNames().filter((n) => /backup|process_and_save|add_version|dialog/.test(n));

  it("backs up, saves and records a version in a workspace", async () => {
    const props = await confirmed();
    click("Save");
    expect(screen.getByText("Backing up original...")).toBeTruthy();
    await screen.findByText("Saved!");
    expect(saveCalls()).toEqual(["backup_original_command", "process_and_save_command", "add_version_command"]);
    expect(fake.argsOf("backup_original_command")).toEqual([{ workspacePath: "/art", relativePath: "sub/hero.png" }]);
    expect(fake.argsOf("process_and_save_command")[0]).toMatchObject({
      inputPath: "/art/sub/hero.png",
      outputPath: "/art/sub/hero.png",
      downscaleSettings: { enabled: true, auto_trim: true, target_width: 11, target_height: 11 },
    });
    const { version, ...where } = fake.argsOf("add_version_command")[0] as { version: Record<string, unknown> };
    expect(where).toEqual({ workspacePath: "/art", relativePath: "sub/hero.png" });
    expect(version).toEqual({
      id: expect.stringMatching(/^v\d+$/),
      version_type: "downscaled",
      cache_path: null,
      parent: "v1",
      post_process_settings: {
        alpha_enabled: true,
        alpha_low_cutoff: 200,
        alpha_high_min: 200,
        merge_enabled: true,
        merge_threshold: 3,
        outline_enabled: true,
        outline_color: [255, 128, 0, 255],
        outline_thickness: 1,
      },
      downscale_settings: { detected_scale: 3, auto_trim: true, pad_canvas: null },
      created: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
    });
    expect(version.created).toBe(new Date(Number((version.id as string).slice(1))).toISOString());
    expect(props.onSaved).toHaveBeenCalledWith("/art/sub/hero.png");
    expect(screen.getByText("Saved!").parentElement!.className).toBe("status-message success");
  });

  it("saves alone in quick edit, with no backup and no version, and gives the focus back to Save", async () => {
    await confirmed({ quickEdit: true, workspacePath: undefined, onSaved: undefined });
    click("Save");
    await screen.findByText("Saved!");
    expect(saveCalls()).toEqual(["process_and_save_command"]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));
  });

  it("offers only Save As where saving over the image is off, and says why", async () => {
    fake.handle("dialog.save", () => "/out/hero.png");
    const saveOff = "Open for viewing only: the workspace folder could not be made (/art/.quarvel: Permission denied).";
    await confirmed({ workspacePath: undefined, saveOff });
    expect(document.querySelector(".editor-notice")!.textContent).toBe(saveOff);
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect([save.disabled, save.title]).toEqual([true, saveOff]);
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    click("Save As...");
    await screen.findByText("Saved!");
    // No backup, no version: there is no workspace to hold them.
    expect(saveCalls()).toEqual(["dialog.save", "process_and_save_command"]);
  });

  it("goes on to 'Saved!' when only the version fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.handle("add_version_command", () => Promise.reject("JSON error: broken"));
    const props = await confirmed();
    click("Save");
    await screen.findByText("Saved!");
    expect(warn.mock.calls).toEqual([["Failed to record version (non-critical):", "JSON error: broken"]]);
    expect(props.onSaved).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  // A step that fails stops the save where it failed: its error shown, and nothing
  // after it called, saved or recorded.
  it.each([
    {
      failing: "backup_original_command",
      reason: "IO error: No such file or directory",
      shown: "Error: Could not back up /art/sub/hero.png: No such file or directory",
      logged: "Backup failed:",
      calls: ["backup_original_command"],
    },
    {
      failing: "process_and_save_command",
      reason: "Image error: Permission denied (os error 13)",
      shown: "Error: Could not save /art/sub/hero.png: Permission denied",
      logged: "Save failed:",
      calls: ["backup_original_command", "process_and_save_command"],
    },
  ])("stops at a failed $failing and says why", async ({ failing, reason, shown, logged, calls }) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle(failing, () => Promise.reject(reason));
    const props = await confirmed();
    click("Save");
    await screen.findByText(shown);
    expect(screen.getByRole("alert").parentElement!.className).toBe("status-message error");
    expect(error.mock.calls).toEqual([[logged, reason]]);
    await waitFor(() => expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false));
    expect(saveCalls()).toEqual(calls);
    expect(props.onSaved).not.toHaveBeenCalled();
    expect(screen.queryByText("Saved!")).toBeNull();
    error.mockRestore();
  });

  it("gives the focus back to Save after a failed save, and marks the same failure again as a new attempt", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("process_and_save_command", () => Promise.reject("Image error: Permission denied (os error 13)"));
    await confirmed();
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    save.focus();
    click("Save");
    const text = "Error: Could not save /art/sub/hero.png: Permission denied";
    await screen.findByText(text);
    expect(save.disabled).toBe(false);
    // The button, disabled while the save ran, has the focus again for another try.
    expect(document.activeElement).toBe(save);
    // The same failure again reads as a new one.
    click("Save");
    await screen.findByText(text + " (attempt 2)");
    click("Save");
    await screen.findByText(text + " (attempt 3)");
    error.mockRestore();
  });

  it("saves as a chosen file without a backup, and does nothing when the dialog is cancelled", async () => {
    fake.handle("dialog.save", () => null);
    await confirmed();
    click("Save As...");
    await waitFor(() => expect(fake.argsOf("dialog.save")).toHaveLength(1));
    expect(fake.argsOf("dialog.save")[0]).toEqual({
      defaultPath: "/art/sub/hero_processed.png",
      filters: [{ name: "PNG Image", extensions: ["png"] }],
    });
    expect(saveCalls()).toEqual(["dialog.save"]);
    expect(document.querySelector(".status-message")).toBeNull();

    fake.handle("dialog.save", () => "/out/hero.png");
    click("Save As...");
    await screen.findByText("Saved!");
    expect(saveCalls()).toEqual(["dialog.save", "dialog.save", "process_and_save_command", "add_version_command"]);
    expect(fake.argsOf("process_and_save_command")[0]).toMatchObject({ outputPath: "/out/hero.png" });
    expect(fake.argsOf("add_version_command")[0]).toMatchObject({ relativePath: "sub/hero.png" });
  });

  it("offers a PNG for a JPEG, and refuses to save over the JPEG in plain words", async () => {
    fake.handle("dialog.save", () => null);
    await confirmed({ imagePath: "/art/photo.jpg", imageName: "photo.jpg" });
    click("Save");
    expect(screen.getByRole("alert").textContent).toBe("Error: /art/photo.jpg: JPEG files are not overwritten; Save As... writes a PNG.");
    expect(saveCalls()).toEqual([]);
    click("Save As...");
    await waitFor(() => expect(fake.argsOf("dialog.save")).toHaveLength(1));
    expect(fake.argsOf("dialog.save")[0]).toMatchObject({ defaultPath: "/art/photo_processed.png" });

    // A JPEG name typed into the dialog is refused too, with advice that fits Save As.
    fake.handle("dialog.save", () => "/out/photo.jpeg");
    click("Save As...");
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe("Error: /out/photo.jpeg: JPEG files are not written; choose a name ending in .png."),
    );
    expect(saveCalls()).toEqual(["dialog.save", "dialog.save"]);
  });

  it("saves over the image on Ctrl+S, once the post-processing view is shown", async () => {
    renderEditor(AI_SCALE);
    await step1();
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    click("Confirm & Continue →");
    await waitFor(() => expect(fake.argsOf("generate_preview_command")).toHaveLength(1));
    fireEvent.keyDown(window, { key: "s", ctrlKey: true, shiftKey: true });
    expect(saveCalls()).toEqual([]);
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await screen.findByText("Saved!");
    expect(saveCalls()).toEqual(["backup_original_command", "process_and_save_command", "add_version_command"]);
  });
});

describe("ImageEditor steps and keys", () => {
  it.each([
    ["an AI image", AI_SCALE, "Confirm & Continue →"],
    ["a native image", NATIVE_SCALE, "Confirm & Continue →"],
    ["a skipped native image", NATIVE_SCALE, "Skip (Keep Original)"],
  ])("takes %s back to Step 1 with its sizes, the focus on each step's first control", async (_name, scale, leave) => {
    renderEditor(scale);
    await step1();
    fireEvent.change(sizeField("Width"), { target: { value: "7" } });
    click(leave);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "← Edit Downscale" }));
    click("← Edit Downscale");
    await step1();
    expect(document.activeElement).toBe(sizeField("Width"));
    expect(sizeField("Width").value).toBe("7");
  });

  it("leaves the editor on Escape, in every view", async () => {
    const props = renderEditor(AI_SCALE);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    await step1();
    fireEvent.keyDown(window, { key: "Escape", ctrlKey: true });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    click("Confirm & Continue →");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});

describe("ImageEditor check boxes", () => {
  const checkbox = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;

  it("are toggled by the box and its own text only, not by the controls beside them", async () => {
    renderEditor(NATIVE_SCALE);
    await step1();
    fireEvent.click(screen.getByText("Remove background"));
    expect(checkbox("Remove background").checked).toBe(true);
    fireEvent.click(screen.getByRole("slider", { name: "Background tolerance" }));
    expect(checkbox("Remove background").checked).toBe(true);

    click("Confirm & Continue →");
    fireEvent.click(screen.getByText("3.0"));
    fireEvent.click(screen.getByText("1px"));
    fireEvent.click(screen.getByText("30"));
    expect([checkbox("Color Merge").checked, checkbox("Outline").checked, checkbox("Remove BG").checked]).toEqual([true, true, true]);
    fireEvent.click(screen.getByText("Color Merge"));
    expect(checkbox("Color Merge").checked).toBe(false);
    // Switched off, its controls keep their place, hidden and out of reach.
    expect(screen.getByText("3.0").closest("[inert]")).not.toBeNull();
    expect(screen.queryByRole("slider", { name: "Merge threshold" })).toBeNull();
  });
});
