// SPDX-License-Identifier: GPL-3.0-or-later
// A number field that shows what the user typed and stores what it reads as.
import { useState, type ChangeEvent } from "react";

/** Reads a field's text as the value to store, or null when the text is not acceptable. */
export type NumberReader = (text: string) => number | null;

/**
 * The text a field shows: the typed text while it reads as the stored value (or reads as
 * nothing acceptable, so the user sees what is wrong); otherwise, after the value was set
 * elsewhere, the value itself.
 */
export function shownText(typed: string, value: number, read: NumberReader): string {
  const typedValue = read(typed);
  return typedValue === null || typedValue === value ? typed : String(value);
}

/** A whole number from `min` to `max` written as such ("3", not "3.0" or "2.5"), or null. */
export function wholeNumberIn(min: number, max: number): NumberReader {
  return (text) => {
    if (!/^\s*[+-]?\d+\s*$/.test(text)) return null;
    const value = Number(text);
    return value >= min && value <= max ? value : null;
  };
}

/** The props of a controlled number input whose text stays as typed; leaving it shows the value. */
export function useNumberField(value: number, read: NumberReader, onChange: (value: number) => void) {
  const [typed, setTyped] = useState(String(value));
  const text = shownText(typed, value, read);
  // A value set elsewhere replaces the typed text for good, not only while it lasts.
  if (text !== typed) setTyped(text);
  return {
    value: text,
    "aria-invalid": read(text) === null ? true : undefined,
    onChange: (event: ChangeEvent<HTMLInputElement>) => {
      setTyped(event.target.value);
      const next = read(event.target.value);
      if (next !== null && next !== value) onChange(next);
    },
    onBlur: () => setTyped(String(value)),
  };
}
