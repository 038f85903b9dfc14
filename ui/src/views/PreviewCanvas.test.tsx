// SPDX-License-Identifier: GPL-3.0-or-later
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import PreviewCanvas, { nextZoom, placement, type PreviewCanvasProps } from "./PreviewCanvas";

function renderCanvas(props: Partial<PreviewCanvasProps> = {}) {
  const all: PreviewCanvasProps = {
    src: "data:image/png;base64,AAAA",
    alt: "Preview",
    zoom: 4,
    onZoomChange: vi.fn(),
    showGrid: false,
    loading: false,
    resetKey: "/a.png",
    ...props,
  };
  const view = render(<PreviewCanvas {...all} />);
  const frame = document.querySelector(".preview-canvas") as HTMLElement;
  return { ...view, frame, props: all };
}

const panOf = (frame: HTMLElement) => frame.dataset.pan;

describe("nextZoom", () => {
  it.each([
    [1, "in", 2],
    [6, "in", 8],
    [7, "in", 8],
    [16, "in", 16],
    [8, "out", 6],
    [7, "out", 6],
    [1, "out", 1],
  ] as const)("from %d %s gives %d", (current, direction, expected) => expect(nextZoom(current, direction)).toBe(expected));
});

describe("placement", () => {
  it.each([
    // frame, image, zoom, pan, device pixel ratio: canvas size, then the drawn box
    ["centred", [400, 300], [16, 16], 4, [0, 0], 1, [400, 300, 168, 118, 64, 64]],
    ["moved by the pan", [400, 300], [16, 16], 4, [-30, 12], 1, [400, 300, 138, 130, 64, 64]],
    ["larger than the frame", [401, 301], [128, 128], 16, [0, 0], 1, [401, 301, -823, -873, 2048, 2048]],
    ["on a display of two device pixels to the pixel", [400.5, 300], [3, 5], 8, [1, 0], 2, [801, 600, 379, 260, 48, 80]],
    ["on a display of 1.25 device pixels to the pixel", [400, 300], [10, 10], 1, [0, 0], 1.25, [500, 375, 244, 181, 13, 13]],
  ] as const)("places an image %s on whole device pixels", (_name, [fw, fh], [iw, ih], zoom, [px, py], ratio, expected) => {
    const at = placement(fw, fh, iw, ih, zoom, { x: px, y: py }, ratio);
    expect([at.canvasWidth, at.canvasHeight, at.x, at.y, at.width, at.height]).toEqual(expected);
  });
});

describe("PreviewCanvas", () => {
  it.each([
    [4, { key: "+" }, 5],
    [4, { key: "=" }, 5],
    [4, { key: "-" }, 3],
    [6, { key: "+" }, 8],
    [16, { key: "+" }, null],
    [1, { key: "-" }, null],
    // Ctrl with + and - is left to the window; other keys do nothing.
    [4, { key: "+", ctrlKey: true }, null],
    [4, { key: "ArrowUp" }, null],
  ])("at zoom %d a key press %j over the focused frame asks for %s", (zoom, key, asked) => {
    const { frame, props } = renderCanvas({ zoom });
    expect(frame.tabIndex).toBe(0);
    frame.focus();
    const handled = !fireEvent.keyDown(frame, key);
    if (asked === null) expect(props.onZoomChange).not.toHaveBeenCalled();
    else expect(props.onZoomChange).toHaveBeenCalledWith(asked);
    expect(handled).toBe(key.key !== "ArrowUp" && !("ctrlKey" in key));
  });

  it.each([
    [4, -100, 5],
    [4, 100, 3],
    [4, 0, 3],
    [16, -1, null],
    [1, 1, null],
  ])("at zoom %d a wheel step of %d asks for %s", (zoom, deltaY, asked) => {
    const { frame, props } = renderCanvas({ zoom });
    const event = new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true });
    frame.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    if (asked === null) expect(props.onZoomChange).not.toHaveBeenCalled();
    else expect(props.onZoomChange).toHaveBeenCalledWith(asked);
  });

  // A capped frame (Step 1's Original) shows less, but steps the editor's zoom as the others do.
  it.each([
    [4, -100, 5],
    [8, 100, 6],
    [2, -100, 3],
  ])("capped at 2, at the editor's zoom %d a wheel step of %d asks for %d", (zoom, deltaY, asked) => {
    const { frame, props } = renderCanvas({ zoom, maxZoom: 2 });
    frame.dispatchEvent(new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true }));
    expect(props.onZoomChange).toHaveBeenCalledWith(asked);
  });

  it("shows loading over a source, and 'No preview' without one", () => {
    const { rerender, props } = renderCanvas({ loading: true });
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.queryByRole("img", { name: "Preview" })).toBeNull();
    rerender(<PreviewCanvas {...props} loading={false} src="" />);
    expect(screen.getByText("No preview").className).toBe("no-image");
  });

  it("pans with the primary button only, in CSS pixels, until released or left", () => {
    const { frame, rerender, props } = renderCanvas();
    fireEvent.mouseDown(frame, { button: 2, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(frame, { clientX: 50, clientY: 50 });
    expect(panOf(frame)).toBe("0,0");

    fireEvent.mouseDown(frame, { button: 0, clientX: 10, clientY: 10 });
    expect(frame.className).toBe("preview-canvas panning");
    fireEvent.mouseMove(frame, { clientX: 40, clientY: 0 });
    rerender(<PreviewCanvas {...props} zoom={8} showGrid />);
    expect(panOf(frame)).toBe("30,-10");
    fireEvent.mouseLeave(frame);
    fireEvent.mouseMove(frame, { clientX: 90, clientY: 90 });
    expect(panOf(frame)).toBe("30,-10");
    expect(frame.className).toBe("preview-canvas show-grid");

    fireEvent.doubleClick(frame);
    expect(panOf(frame)).toBe("0,0");
    fireEvent.mouseDown(frame, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(frame, { clientX: 5, clientY: 5 });
    fireEvent.mouseUp(frame);
    rerender(<PreviewCanvas {...props} resetKey="/b.png" />);
    expect(panOf(frame)).toBe("0,0");
  });
});
