// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useRef, useState, type MouseEvent } from "react";

export const ZOOM_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16] as const;

/** The next zoom step in the direction; a value between steps still works. */
export function nextZoom(current: number, direction: "in" | "out"): number {
  if (direction === "in") return ZOOM_STEPS.find((step) => step > current) ?? 16;
  const smaller = ZOOM_STEPS.filter((step) => step < current);
  return smaller.length > 0 ? smaller[smaller.length - 1] : 1;
}

export interface PreviewCanvasProps {
  src: string | null;
  alt: string;
  zoom: number;
  onZoomChange: (zoom: number) => void;
  showGrid: boolean;
  loading: boolean;
  resetKey: unknown;
}

interface DragAnchor {
  x: number;
  y: number;
  panX: number;
  panY: number;
}

/** One image at a whole zoom factor: wheel to zoom, drag to pan, double-click to re-centre. */
export default function PreviewCanvas({ src, alt, zoom, onZoomChange, showGrid, loading, resetKey }: PreviewCanvasProps) {
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [panning, setPanning] = useState(false);
  const panningRef = useRef(false);
  const anchor = useRef<DragAnchor>({ x: 0, y: 0, panX: 0, panY: 0 });
  const frame = useRef<HTMLDivElement>(null);
  // The wheel listener is attached natively (not passive) so it can cancel the page scroll.
  const zoomRef = useRef({ zoom, onZoomChange });
  zoomRef.current = { zoom, onZoomChange };

  useEffect(() => {
    setPan({ x: 0, y: 0 });
  }, [resetKey]);

  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const { zoom: shown, onZoomChange: change } = zoomRef.current;
      const next = nextZoom(shown, event.deltaY < 0 ? "in" : "out");
      if (next !== shown) change(next);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  const stopPanning = () => {
    panningRef.current = false;
    setPanning(false);
  };

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    anchor.current = { x: event.clientX, y: event.clientY, panX: pan.x, panY: pan.y };
    panningRef.current = true;
    setPanning(true);
  };

  const onMouseMove = (event: MouseEvent) => {
    if (!panningRef.current) return;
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
      <img
        src={src}
        alt={alt}
        draggable={false}
        style={{
          transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`,
          cursor: panning ? "grabbing" : "grab",
        }}
      />
    );
  } else {
    content = <span className="no-image">No preview</span>;
  }

  return (
    <div
      ref={frame}
      className={"preview-canvas" + (showGrid ? " show-grid" : "") + (panning ? " panning" : "")}
      title="Scroll to zoom, drag to pan, double-click to reset"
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
