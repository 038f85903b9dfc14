// SPDX-License-Identifier: GPL-3.0-or-later
// The outline colour text ("#" and six hexadecimal digits) and its conversions.

export const OUTLINE_COLOR_KEY = "outline_color";
export const DEFAULT_OUTLINE_COLOR = "#110602";

export type Rgba = [number, number, number, number];

export function isHexColor(value: string): boolean {
  return /^#[0-9a-f]{6}$/i.test(value);
}

/** [r, g, b, 255] of a colour that isHexColor accepts. */
export function hexToRgba(hex: string): Rgba {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), 255];
}

/** "#rrggbb" in lower case from the first three numbers; alpha is ignored. */
export function rgbToHex(rgb: readonly number[]): string {
  return "#" + rgb.slice(0, 3).map((c) => c.toString(16).padStart(2, "0")).join("");
}
