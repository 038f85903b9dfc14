// SPDX-License-Identifier: GPL-3.0-or-later
import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { shownZoom } from "../model/paneCaptions";
import "./PreviewCanvas.css";

export const ZOOM_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16] as const;

/** The next zoom step in the direction; a value between steps still works. */
export function nextZoom(current: number, direction: "in" | "out"): number {
  if (direction === "in") return ZOOM_STEPS.find((step) => step > current) ?? 16;
  const smaller = ZOOM_STEPS.filter((step) => step < current);
  return smaller.length > 0 ? smaller[smaller.length - 1] : 1;
}

/** The zoom step a key asks for over a focused frame, as image viewers have: + (or =) in, - out. */
export function zoomKeyDirection(event: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): "in" | "out" | null {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === "+" || event.key === "=") return "in";
  if (event.key === "-" || event.key === "_") return "out";
  return null;
}

export interface PreviewCanvasProps {
  src: string | null;
  alt: string;
  zoom: number;
  onZoomChange: (zoom: number) => void;
  showGrid: boolean;
  loading: boolean;
  resetKey: unknown;
  /** The most this frame enlarges: it shows the lesser of this and `zoom`, and the wheel
   * still steps from `zoom`, the editor's value. */
  maxZoom?: number;
}

interface DragAnchor {
  x: number;
  y: number;
  panX: number;
  panY: number;
}

export interface Placement {
  /** The canvas's backing size in device pixels. */
  canvasWidth: number;
  canvasHeight: number;
  /** Where the image is drawn on it, in device pixels. */
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Where a `imageWidth` × `imageHeight` image lies on a canvas that covers a frame of
 * `frameWidth` × `frameHeight` CSS pixels: centred, moved by the pan (CSS pixels), each
 * image pixel `zoom` CSS pixels wide. Every edge falls on a whole device pixel, so a
 * block is drawn without a seam or a blend.
 */
export function placement(
  frameWidth: number,
  frameHeight: number,
  imageWidth: number,
  imageHeight: number,
  zoom: number,
  pan: { x: number; y: number },
  devicePixelRatio: number,
): Placement {
  const canvasWidth = Math.max(1, Math.round(frameWidth * devicePixelRatio));
  const canvasHeight = Math.max(1, Math.round(frameHeight * devicePixelRatio));
  const width = Math.round(imageWidth * zoom * devicePixelRatio);
  const height = Math.round(imageHeight * zoom * devicePixelRatio);
  return {
    canvasWidth,
    canvasHeight,
    x: Math.round((canvasWidth - width) / 2 + pan.x * devicePixelRatio),
    y: Math.round((canvasHeight - height) / 2 + pan.y * devicePixelRatio),
    width,
    height,
  };
}

const CENTRED = { x: 0, y: 0 };

/**
 * One image at a whole zoom factor: wheel to zoom, drag to pan, double-click to re-centre.
 * The image is drawn into a canvas of the frame's size in device pixels, one sample per
 * device pixel without smoothing, so every zoom shows hard pixel edges: the web view never
 * scales it afterwards. A hidden image element decodes the source and names it.
 */
export default function PreviewCanvas({ src, alt, zoom, onZoomChange, showGrid, loading, resetKey, maxZoom }: PreviewCanvasProps) {
  // The pan belongs to the image it was made on: another `resetKey` starts centred again.
  const [panned, setPanned] = useState({ key: resetKey, x: 0, y: 0 });
  const pan = panned.key === resetKey ? panned : CENTRED;
  const setPan = (to: { x: number; y: number }) => setPanned({ key: resetKey, ...to });
  const [panning, setPanning] = useState(false);
  const anchor = useRef<DragAnchor>({ x: 0, y: 0, panX: 0, panY: 0 });
  const frame = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const image = useRef<HTMLImageElement>(null);
  const shown = shownZoom(zoom, maxZoom);
  const { x: panX, y: panY } = pan;

  const draw = useCallback(() => {
    const [box, target, source] = [frame.current, canvas.current, image.current];
    // An image still decoding keeps the last drawing until it can be drawn itself.
    if (!box || !target || !source || !source.complete || source.naturalWidth === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const at = placement(box.clientWidth, box.clientHeight, source.naturalWidth, source.naturalHeight,
      shown, { x: panX, y: panY }, ratio);
    if (target.width !== at.canvasWidth) target.width = at.canvasWidth;
    if (target.height !== at.canvasHeight) target.height = at.canvasHeight;
    target.style.width = `${at.canvasWidth / ratio}px`;
    target.style.height = `${at.canvasHeight / ratio}px`;
    // A canvas kept in memory rather than on the GPU: the web view then composites it as a
    // plain texture, and on software GL that leaves the folder list scrolling beside the
    // editor about 10 ms a frame less to wait for.
    const context = target.getContext("2d", { willReadFrequently: true });
    if (!context) return;
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, at.canvasWidth, at.canvasHeight);
    context.drawImage(source, at.x, at.y, at.width, at.height);
  }, [shown, panX, panY]);

  // A newly loaded image is decoded off the page's thread before its first drawing: drawn
  // at once, a big image would be decoded on the page's thread, in the frame that shows it.
  const decodeAndDraw = useCallback(() => {
    const source = image.current;
    if (source !== null && typeof source.decode === "function") source.decode().then(draw, draw);
    else draw();
  }, [draw]);

  // Drawn again after every change of what is shown, and whenever the frame's size or
  // the display's pixel ratio changes.
  useLayoutEffect(draw, [draw, src, loading]);
  // The listeners stay while the frame is shown and draw with what is shown at the time.
  const redraw = useEffectEvent(() => draw());
  useEffect(() => {
    const box = frame.current;
    if (!box) return;
    const onResize = () => redraw();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onResize);
    resized?.observe(box);
    window.addEventListener("resize", onResize);
    return () => {
      resized?.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // The wheel steps the controls' zoom, as the keys do. Its listener is attached natively
  // (not passive) so it can cancel the page scroll.
  const wheelZoom = useEffectEvent((event: WheelEvent) => {
    event.preventDefault();
    const next = nextZoom(zoom, event.deltaY < 0 ? "in" : "out");
    if (next !== zoom) onZoomChange(next);
  });
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => wheelZoom(event);
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  // The keyboard's way to every zoom step, one step a press, as the wheel.
  const onKeyDown = (event: KeyboardEvent) => {
    const direction = zoomKeyDirection(event);
    if (direction === null) return;
    event.preventDefault();
    const next = nextZoom(zoom, direction);
    if (next !== zoom) onZoomChange(next);
  };

  const stopPanning = () => {
    setPanning(false);
  };

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    anchor.current = { x: event.clientX, y: event.clientY, panX: pan.x, panY: pan.y };
    setPanning(true);
  };

  const onMouseMove = (event: MouseEvent) => {
    if (!panning) return;
    const a = anchor.current;
    setPan({ x: a.panX + event.clientX - a.x, y: a.panY + event.clientY - a.y });
  };

  let content;
  if (loading) {
    content = (
      <div className="preview-loading">
        <div className="loading-spinner" />
        <span role="status">Loading...</span>
      </div>
    );
  } else if (src) {
    content = (
      <>
        <canvas ref={canvas} role="img" aria-label={alt} />
        <img ref={image} src={src} alt={alt} aria-hidden="true" onLoad={decodeAndDraw} />
      </>
    );
  } else {
    content = <span className="no-image">No preview</span>;
  }

  return (
    <div
      ref={frame}
      className={"preview-canvas" + (showGrid ? " show-grid" : "") + (panning ? " panning" : "")}
      title="Scroll to zoom, drag to pan, double-click to reset"
      tabIndex={0}
      aria-keyshortcuts="+ -"
      data-pan={`${pan.x},${pan.y}`}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={stopPanning}
      onMouseLeave={stopPanning}
      onDoubleClick={() => setPan({ x: 0, y: 0 })}
    >
      {content}
    </div>
  );
}
