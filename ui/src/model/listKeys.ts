// SPDX-License-Identifier: GPL-3.0-or-later
// The image list's keys, and how its names are cut to fit.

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

/** Characters of the name's stem kept in view with its extension, whatever the width. */
const KEPT_STEM = 6;

/**
 * A name in the two parts its entry shows: the head, which is cut with an ellipsis where
 * the list is too narrow, and the tail, always in view: the extension and the last few
 * characters before it, where names of one series differ.
 */
export function nameParts(name: string): { head: string; tail: string } {
  const dot = name.lastIndexOf(".");
  const stemEnd = dot > 0 ? dot : name.length;
  const split = Math.max(0, stemEnd - KEPT_STEM);
  return { head: name.slice(0, split), tail: name.slice(split) };
}
