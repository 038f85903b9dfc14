// SPDX-License-Identifier: GPL-3.0-or-later
// The handle between the image list and the editor, which sets the list's width: dragged
// with the pointer, or moved with the arrow keys (Home and End to the narrowest and the
// widest) while it has the focus.
import { type KeyboardEvent, type PointerEvent } from "react";
import "./ListSplitter.css";

export const LIST_WIDTH = { min: 160, initial: 200, max: 480 } as const;
const KEY_STEP = 16;

export function clampListWidth(width: number): number {
  return Math.round(Math.min(Math.max(width, LIST_WIDTH.min), LIST_WIDTH.max));
}

export default function ListSplitter({ width, onWidthChange }: { width: number; onWidthChange: (width: number) => void }) {
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const handle = event.currentTarget;
    const startX = event.clientX;
    const startWidth = width;
    handle.setPointerCapture(event.pointerId);
    const move = (e: globalThis.PointerEvent) => onWidthChange(clampListWidth(startWidth + e.clientX - startX));
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next: Record<string, number> = {
      ArrowLeft: width - KEY_STEP,
      ArrowRight: width + KEY_STEP,
      Home: LIST_WIDTH.min,
      End: LIST_WIDTH.max,
    };
    if (!(event.key in next)) return;
    event.preventDefault();
    onWidthChange(clampListWidth(next[event.key]));
  };
  return (
    <div
      className="list-splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label="Image list width"
      aria-valuemin={LIST_WIDTH.min}
      aria-valuemax={LIST_WIDTH.max}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
