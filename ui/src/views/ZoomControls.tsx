// SPDX-License-Identifier: GPL-3.0-or-later
import "./ZoomControls.css";

export interface ZoomControlsProps {
  zoom: number;
  onZoomChange: (zoom: number) => void;
  showGrid: boolean;
  onToggleGrid: () => void;
}

const FIXED_ZOOMS = [1, 4, 8];

/** The editor's zoom bar: the level, three fixed factors and the checkerboard switch. */
export default function ZoomControls({ zoom, onZoomChange, showGrid, onToggleGrid }: ZoomControlsProps) {
  return (
    <div className="zoom-controls">
      <output className="zoom-label" aria-label={`Zoom ${zoom}x`}>
        {zoom}x
      </output>
      {FIXED_ZOOMS.map((factor) => (
        <button
          type="button"
          key={factor}
          className={factor === zoom ? "active" : undefined}
          onClick={() => onZoomChange(factor)}
        >
          {factor}x
        </button>
      ))}
      <span className="divider" aria-hidden="true">
        |
      </span>
      <button type="button" className={showGrid ? "active" : undefined} onClick={onToggleGrid}>
        Grid
      </button>
    </div>
  );
}
