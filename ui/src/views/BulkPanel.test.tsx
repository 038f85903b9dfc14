// SPDX-License-Identifier: GPL-3.0-or-later
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import BulkPanel, { type BulkPanelProps } from "./BulkPanel";
import * as fake from "../test/fakeShell";


const PATHS = ["/art/a.png", "/art/sub/b.png"];

function renderPanel(props: Partial<BulkPanelProps> = {}) {
  const all: BulkPanelProps = {
    paths: PATHS,
    workspacePath: "/art",
    includeSubfolders: true,
    outlineColor: "#110602",
    onOutlineColorChange: vi.fn(),
    onBusyChange: vi.fn(),
    onClose: vi.fn(),
    onComplete: vi.fn(),
    ...props,
  };
  render(<BulkPanel {...all} />);
  return all;
}

const click = (name: string | RegExp) => fireEvent.click(screen.getAllByRole("button", { name })[0]);
const progress = (payload: object) => act(() => fake.emit("batch-progress", payload));
const busyCalls = (props: BulkPanelProps) => (props.onBusyChange as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]);

beforeEach(() => {
  fake.resetFakeShell();
  fake.handle("batch_has_manifest_command", () => false);
  fake.handle("batch_cancel_command", () => null);
});

describe("BulkPanel", () => {
  it("runs the chosen steps, follows the events and reports the outcome", async () => {
    const run = fake.deferred();
    fake.handle("batch_process_command", () => run.promise);
    const props = renderPanel();
    expect(screen.getByText("This folder and all subfolders")).toBeTruthy();
    expect(document.querySelector(".bulk-summary")!.textContent).toMatch(/^Applying to 2 images/);
    fireEvent.click(screen.getByLabelText("Remove Background"));
    // The thickness takes whole numbers from 1 to 10 only: anything else is shown, marked
    // and not taken, no run starts while it shows, and leaving the field shows the
    // thickness in force again.
    const thickness = () => screen.getByRole("spinbutton", { name: "Thickness" }) as HTMLInputElement;
    const apply = () => screen.getByRole("button", { name: "Apply to All" }) as HTMLButtonElement;
    const field = () => [thickness().value, thickness().getAttribute("aria-invalid"), apply().disabled];
    for (const typed of ["2.5", "", "0", "11", "-1"]) {
      fireEvent.change(thickness(), { target: { value: typed } });
      expect(field()).toEqual([typed, "true", true]);
    }
    // With the outline off its thickness does not hold a run back.
    fireEvent.click(screen.getByLabelText("Outline"));
    expect(apply().disabled).toBe(false);
    fireEvent.click(screen.getByLabelText("Outline"));
    expect(field()).toEqual(["-1", "true", true]);
    fireEvent.blur(thickness());
    expect(field()).toEqual(["1", null, false]);
    fireEvent.change(thickness(), { target: { value: "10" } });
    expect(field()).toEqual(["10", null, false]);

    click("Apply to All");
    await waitFor(() => expect(fake.argsOf("batch_process_command")).toHaveLength(1));
    expect(fake.argsOf("event.listen").map((a) => a.event).sort()).toEqual(["batch-complete", "batch-progress"]);
    expect(fake.argsOf("batch_process_command")[0]).toEqual({
      paths: PATHS,
      workspacePath: "/art",
      downscaleEnabled: false,
      backgroundSettings: { tolerance: 30 },
      alphaSettings: { low_cutoff: 200, high_min: 200, high_max: 255 },
      mergeSettings: { threshold: 3 },
      outlineSettings: { color: [17, 6, 2, 255], connectivity: "four", thickness: 10, edge_transparent_cutoff: 0 },
    });
    expect(screen.getByText("1 / 2")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();

    progress({ index: 1, total: 2, current_file: "/art/sub/b.png", status: "processing", error: null });
    expect(screen.getByText("2 / 2")).toBeTruthy();
    expect(screen.getByText("sub/b.png").getAttribute("title")).toBe("/art/sub/b.png");
    expect((document.querySelector(".bulk-progress-fill") as HTMLElement).style.width).toBe("100%");
    progress({ index: 1, total: 2, current_file: "/art/sub/b.png", status: "error", error: "Processing error: Failed to load /art/sub/b.png: bad" });
    act(() => fake.emit("batch-complete", { processed: 1, failed: 1, cancelled: false }));
    expect(props.onComplete).not.toHaveBeenCalled();
    fake.handle("batch_has_manifest_command", () => true);
    await act(async () => run.resolve(null));
    // The start button is gone: the result's Revert All, the next thing to want, has the focus.
    await waitFor(() => expect(document.activeElement).toBe(screen.getAllByRole("button", { name: "Revert All" })[1]));

    expect(screen.getByText("Done — 1 processed, 1 failed").className).toBe("bulk-result-message bulk-result-partial");
    click("Show errors (1)");
    expect(screen.getByRole("listitem").textContent).toBe("sub/b.png: Processing error: Failed to load /art/sub/b.png: bad");
    expect(props.onComplete).toHaveBeenCalledTimes(1);
    expect(busyCalls(props)).toEqual([true, false]);
    // The run left a manifest, so it can be reverted from the header and the result.
    expect(screen.getAllByRole("button", { name: "Revert All" })).toHaveLength(2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("says how many files it skipped and how many it wrote as PNG, counted from the events, and hands the focus back", async () => {
    const run = fake.deferred();
    fake.handle("batch_process_command", () => run.promise);
    const paths = ["/art/a.png", "/art/b.png", "/art/c.jpg", "/art/d.jpg"];
    renderPanel({ paths });
    click("Apply to All");
    await waitFor(() => expect(fake.argsOf("batch_process_command")).toHaveLength(1));
    const statuses = ["done", "skipped", "written-as-png", "skipped"];
    statuses.forEach((status, index) => {
      progress({ index, total: 4, current_file: paths[index], status: "processing", error: null });
      progress({ index, total: 4, current_file: paths[index], status, error: null });
    });
    act(() => fake.emit("batch-complete", { processed: 2, failed: 0, cancelled: false }));
    await act(async () => run.resolve(null));
    expect(screen.getByRole("status").textContent).toBe(
      "Done — 2 images processed; 1 written as PNG beside the original; 2 skipped, left as they were",
    );
    // The start button is gone: the result's own button takes the focus (its Close, as the
    // folder has no manifest to revert).
    expect(document.activeElement).toBe(screen.getAllByRole("button", { name: "Close" })[1]);
    // Each list names its files once opened.
    click("Show PNGs written (1)");
    click("Show skipped files (2)");
    const listed = (name: string) => [...screen.getByRole("list", { name }).querySelectorAll("li")].map((li) => li.textContent);
    expect(listed("PNGs written")).toEqual(["c.jpg → c.png"]);
    expect(listed("skipped files")).toEqual(["b.png", "d.jpg"]);
    click("Hide skipped files (2)");
    expect(screen.queryByRole("list", { name: "skipped files" })).toBeNull();
  });

  it("reports a rejected run against the folder as an error, leaves the folder's list alone and asks for the manifest again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const run = fake.deferred();
    fake.handle("batch_process_command", () => run.promise);
    const props = renderPanel();
    click("Apply to All");
    await waitFor(() => expect(fake.argsOf("batch_process_command")).toHaveLength(1));
    progress({ index: 0, total: 2, current_file: "/art/a.png", status: "error", error: "Processing error: x" });
    // The worker failed part-way, after it had backed up and rewritten a file.
    fake.handle("batch_has_manifest_command", () => true);
    await act(async () => run.reject("Processing error: Task join error: panicked"));

    expect(screen.getByRole("alert").textContent).toBe("Done — 0 processed, 2 failed");
    expect(screen.getByRole("alert").className).toBe("bulk-result-message bulk-result-partial bulk-result-error");
    click("Show errors (2)");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "a.png: Processing error: x",
      "/art: Processing error: Task join error: panicked",
    ]);
    expect(error).toHaveBeenCalledWith("Batch process failed:", "Processing error: Task join error: panicked");
    expect(props.onComplete).not.toHaveBeenCalled();
    expect(fake.argsOf("batch_has_manifest_command")).toHaveLength(2);
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Revert All" })).toHaveLength(2));
    error.mockRestore();
  });

  it("sends no run when cancelled before the subscriptions are in place", async () => {
    const subscribed = fake.deferred();
    fake.handle("event.listen", () => subscribed.promise);
    fake.handle("batch_process_command", () => null);
    const props = renderPanel({ paths: ["/art/a.png"] });
    expect(document.querySelector(".bulk-summary")!.textContent).toMatch(/^Applying to 1 image(?!s)/);
    click("Apply to All");
    click("Cancel");
    await act(async () => subscribed.resolve(null));
    expect(screen.getByText("Cancelled — 0 processed, 0 failed").className).toBe("bulk-result-message");
    expect(fake.callNames()).not.toContain("batch_process_command");
    expect(fake.callNames()).not.toContain("batch_cancel_command");
    expect(props.onComplete).not.toHaveBeenCalled();
  });

  it("cancels a run that has been sent", async () => {
    const run = fake.deferred();
    fake.handle("batch_process_command", () => run.promise);
    const props = renderPanel();
    click("Apply to All");
    await waitFor(() => expect(fake.argsOf("batch_process_command")).toHaveLength(1));
    click("Cancel");
    expect(fake.argsOf("batch_cancel_command")).toEqual([{}]);
    act(() => fake.emit("batch-complete", { processed: 1, failed: 0, cancelled: true }));
    await act(async () => run.resolve(null));
    expect(screen.getByText("Cancelled — 1 processed, 0 failed")).toBeTruthy();
    expect(props.onComplete).toHaveBeenCalledTimes(1);
  });

  it("fails every run at once when the events cannot be subscribed", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("event.listen", () => Promise.reject("Command plugin:event|listen not allowed by ACL"));
    renderPanel();
    click("Apply to All");
    await screen.findByText("Done — 0 processed, 2 failed");
    expect(fake.callNames()).not.toContain("batch_process_command");
    expect(error).toHaveBeenCalledWith("Batch listeners unavailable:", "Command plugin:event|listen not allowed by ACL");
    error.mockRestore();
  });

  it("reverts the last run and tells how it went", async () => {
    fake.handle("batch_has_manifest_command", () => true);
    fake.handle("batch_revert_command", () => ({ reverted: 2, failed: 0, errors: [] }));
    const props = renderPanel();
    await screen.findByRole("button", { name: "Revert All" });
    expect(fake.argsOf("batch_has_manifest_command")).toEqual([{ workspacePath: "/art" }]);
    click("Revert All");
    const outcome = await screen.findByText("Reverted 2 images to originals");
    expect(fake.argsOf("batch_revert_command")).toEqual([{ workspacePath: "/art" }]);
    expect(screen.queryByRole("button", { name: "Revert All" })).toBeNull();
    // The button pressed is gone; the outcome takes the focus, where Tab goes on from.
    expect(document.activeElement).toBe(outcome);
    expect(props.onComplete).toHaveBeenCalledTimes(1);
    expect(busyCalls(props)).toEqual([true, false]);
  });

  it("keeps 'Revert All' after a failed revert", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("batch_has_manifest_command", () => true);
    fake.handle("batch_revert_command", () => Promise.reject("Processing error: No batch manifest found. Nothing to revert."));
    const props = renderPanel();
    click(await screen.findByRole("button", { name: "Revert All" }).then((b) => b.textContent!));
    const outcome = await screen.findByText("Reverted 0, failed 1");
    expect(outcome.className).toBe("bulk-revert-result partial error");
    expect(outcome.getAttribute("role")).toBe("alert");
    expect(screen.getByRole("button", { name: "Revert All" })).toBeTruthy();
    expect(props.onComplete).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
