// SPDX-License-Identifier: GPL-3.0-or-later
// The check box and range controls that the editor and the bulk panel share.
import { useRef, type CSSProperties } from "react";
import "./controls.css";

interface ToggleProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  className?: string;
}

/** A check box with its own label text: only these two switch it. */
export function Toggle({ label, checked, onChange, className }: ToggleProps) {
  return (
    <label className={className}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

interface RangeProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  /** The value as its output shows it; absent, no output is shown. */
  format?: (value: number) => string;
  outputClassName?: string;
  style?: CSSProperties;
}

/** A range named by its label, with its value shown beside it. */
export function Range({ label, min, max, step, value, onChange, format, outputClassName, style }: RangeProps) {
  return (
    <>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        style={style}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      {format && <output className={outputClassName}>{format(value)}</output>}
    </>
  );
}

interface ColorPickerProps {
  label: string;
  value: string;
  onChange: (color: string) => void;
}

/**
 * A colour choice that the keyboard reaches: the web view never puts a colour input in
 * the Tab order, so a button showing the colour stands in front of it and opens its
 * chooser. The input stays laid out under the button, where the chooser opens.
 */
export function ColorPicker({ label, value, onChange }: ColorPickerProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <span className="color-picker">
      <button type="button" aria-label={label} title={value} style={{ backgroundColor: value }} onClick={() => input.current?.click()} />
      <input
        ref={input}
        type="color"
        aria-label={label}
        aria-hidden="true"
        tabIndex={-1}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </span>
  );
}
