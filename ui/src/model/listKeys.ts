// SPDX-License-Identifier: GPL-3.0-or-later
// The image list's keys, the rows it puts in the page, and how its names are cut to fit.

/**
 * The entry that a key moves to in a list of `count` entries from the entry `from`, with
 * `page` entries in view; null for a key the list does not take. Up and Down move by
 * one, Page Up and Page Down by a view, Home and End to the ends; none goes past an end.
 */
export function listKeyTarget(key: string, from: number, count: number, page: number): number | null {
  if (count === 0) return null;
  const steps: Record<string, number> = {
    ArrowDown: from + 1,
    ArrowUp: from - 1,
    PageDown: from + Math.max(1, page),
    PageUp: from - Math.max(1, page),
    Home: 0,
    End: count - 1,
  };
  if (!(key in steps)) return null;
  return Math.min(Math.max(steps[key], 0), count - 1);
}

/**
 * The rows of a list of `count` rows of `rowHeight` pixels to put in the page: those that
 * meet the view, `scrollTop` to `scrollTop + viewHeight` in the rows' own coordinates,
 * and `margin` more on each side, so that a short scroll shows rows already laid out.
 * Gives the first row and the one after the last.
 */
export function rowWindow(
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  count: number,
  margin: number,
): { first: number; end: number } {
  const top = Math.max(0, scrollTop);
  const first = Math.min(count, Math.max(0, Math.floor(top / rowHeight) - margin));
  const end = Math.min(count, Math.max(first, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + margin));
  return { first, end };
}

/**
 * Where to scroll so that row `index` lies wholly in the view with `room` pixels beside
 * it, moving the view as little as possible; null when it already does. Offsets are in
 * the rows' own coordinates, and the result may lie beyond the scroll range, which the
 * web view clamps.
 */
export function scrollToShow(index: number, scrollTop: number, viewHeight: number, rowHeight: number, room: number): number | null {
  const top = index * rowHeight - room;
  const bottom = (index + 1) * rowHeight + room;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return Math.min(top, bottom - viewHeight);
  return null;
}

/** How many whole rows the view holds, less one (what Page Up and Page Down move by), at least one. */
export function rowsPerPage(viewHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor(viewHeight / rowHeight) - 1);
}

/** Characters of the name's stem kept in view with its extension, whatever the width, by default. */
const KEPT_STEM = 6;

/**
 * A name in the two parts its entry shows: the head, which is cut with an ellipsis where
 * the list is too narrow, and the tail, always in view: the extension and the last few
 * characters before it, where names of one series differ.
 */
export function nameParts(name: string, keptStem = KEPT_STEM): { head: string; tail: string } {
  const dot = name.lastIndexOf(".");
  const stemEnd = dot > 0 ? dot : name.length;
  const split = Math.max(0, stemEnd - keptStem);
  return { head: name.slice(0, split), tail: name.slice(split) };
}
