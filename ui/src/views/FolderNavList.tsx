// SPDX-License-Identifier: GPL-3.0-or-later
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { listKeyTarget, rowWindow, rowsPerPage, scrollToShow } from "../model/listKeys";
import MiddleCutName from "./MiddleCutName";
import { useThumbnail, type ThumbnailStore } from "../model/thumbnails";
import type { FolderImage } from "../model/workspaceFiles";
import "./FolderNavList.css";

export interface FolderNavListProps {
  images: FolderImage[];
  thumbnails: ThumbnailStore;
  currentPath: string | null;
  disabled: boolean;
  onSelect: (image: FolderImage) => Promise<void>;
  /**
   * The list takes the focus as soon as it has an enabled entry, at the row of the first
   * of these paths that is listed (else at its tab stop), then tells `onFocused`.
   */
  focusRow?: { paths: readonly string[] } | null;
  onFocused?: () => void;
  /** Shown after the entries. */
  children?: ReactNode;
}

/** The height of one entry of the list, in CSS pixels. */
export const ROW_HEIGHT = 44;

// Rows laid out beyond each edge of the view, so that a short scroll shows rows that are
// already there; they also ask for their thumbnails ahead of the view.
const MARGIN_ROWS = 10;

// The reads of new thumbnails hold back while the list scrolls, until it has been still
// this long: the scroll has the disk and the shell to itself. Previews of files already
// read are still made for the rows in the page, so those rows show their thumbnails.
const SCROLL_QUIET_MS = 250;

/**
 * The image list: one button per image, in list order. Only the rows in and near the view
 * are in the page, each at its place in a box of the whole list's height, so a folder of
 * thousands of images costs the page no more than one of a few dozen. The open image's
 * row (the list's one tab stop) and the focused row stay in the page wherever the list is
 * scrolled. Up and Down, Page Up and Page Down, Home and End move the selection and the
 * focus with it, and scroll the row they reach into view.
 */
export default function FolderNavList({ images, currentPath, children, focusRow, onFocused, ...rest }: FolderNavListProps) {
  const { thumbnails } = rest;
  const list = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const count = images.length;
  const currentIndex = useMemo(() => images.findIndex((image) => image.fullPath === currentPath), [images, currentPath]);
  const tabStop = count === 0 ? -1 : Math.max(0, currentIndex);
  const [shown, setShown] = useState({ first: 0, end: 0 });
  // The row that has the focus, and one to focus once it is in the page.
  const [focused, setFocused] = useState<number | null>(null);
  // The row the keys last moved to: kept in the page, and focused once it is there.
  const [keyTarget, setKeyTarget] = useState<number | null>(null);

  // The rows to put in the page for the list's scroll position and height; a list not yet
  // laid out (no height) counts as tall as the window.
  const measure = useCallback(() => {
    const box = list.current;
    if (box === null) return;
    const top = box.scrollTop - (rows.current?.offsetTop ?? 0);
    const next = rowWindow(top, box.clientHeight || window.innerHeight, ROW_HEIGHT, count, MARGIN_ROWS);
    setShown((was) => (was.first === next.first && was.end === next.end ? was : next));
  }, [count]);

  useLayoutEffect(() => {
    measure();
    const box = list.current;
    if (box === null) return;
    let release: (() => void) | null = null;
    let quiet = 0;
    const resume = () => {
      release?.();
      release = null;
    };
    const onScroll = () => {
      release ??= thumbnails.hold(true);
      clearTimeout(quiet);
      quiet = window.setTimeout(resume, SCROLL_QUIET_MS);
      // The rows that come into view are in the page before the web view next draws it.
      flushSync(measure);
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => measure());
    resized?.observe(box);
    return () => {
      box.removeEventListener("scroll", onScroll);
      resized?.disconnect();
      clearTimeout(quiet);
      resume();
    };
  }, [measure, thumbnails]);

  const buttonAt = useCallback(
    (index: number) => list.current?.querySelector<HTMLButtonElement>(`.folder-nav-item[data-index="${index}"]`) ?? null,
    [],
  );

  // Scrolls as little as needed for row `index` to lie wholly in view, and puts the rows
  // around it in the page.
  const showRow = useCallback(
    (index: number) => {
      const box = list.current;
      if (box === null) return;
      const offset = rows.current?.offsetTop ?? 0;
      const to = scrollToShow(index, box.scrollTop - offset, box.clientHeight, ROW_HEIGHT, offset);
      if (to !== null) box.scrollTop = to + offset;
      measure();
    },
    [measure],
  );

  // The open image's row is scrolled into view whenever another image opens.
  useLayoutEffect(() => {
    if (currentIndex >= 0) showRow(currentIndex);
  }, [currentIndex, showRow]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const box = list.current;
    if (box === null) return;
    const from = focused ?? tabStop;
    const to = listKeyTarget(event.key, from, count, rowsPerPage(box.clientHeight, ROW_HEIGHT));
    if (to === null) return;
    event.preventDefault();
    showRow(to);
    buttonAt(to)?.focus({ preventScroll: true });
    setKeyTarget(to);
    void rest.onSelect(images[to]);
  };

  // A row the keys moved to that was not yet in the page is focused once it is.
  useLayoutEffect(() => {
    if (keyTarget !== null) buttonAt(keyTarget)?.focus({ preventScroll: true });
  }, [keyTarget, buttonAt]);

  // The row asked to take the focus: the first of `focusRow`'s paths that is listed, else
  // the tab stop; none while the list is disabled.
  const focusTarget =
    !focusRow || rest.disabled || tabStop < 0
      ? null
      : (focusRow.paths.map((path) => images.findIndex((image) => image.fullPath === path)).find((index) => index >= 0) ?? tabStop);
  useEffect(() => {
    if (focusTarget === null) return;
    const button = buttonAt(focusTarget);
    if (button === null) return;
    onFocused?.();
    showRow(focusTarget);
    button.focus({ preventScroll: true });
  }, [focusRow, focusTarget, onFocused, showRow, buttonAt]);

  // The rows in and near the view, with the tab stop, the focused row and the rows the
  // keys or a request would focus, wherever they lie.
  const indices = new Set<number>();
  for (let index = shown.first; index < Math.min(shown.end, count); index++) indices.add(index);
  for (const kept of [tabStop, focused, keyTarget, focusTarget]) if (kept !== null && kept >= 0 && kept < count) indices.add(kept);

  return (
    <div
      ref={list}
      className="folder-nav-list"
      onKeyDown={onKeyDown}
      onFocus={(event) => {
        const index = Number((event.target as HTMLElement).dataset.index);
        setFocused(Number.isInteger(index) ? index : null);
      }}
      onBlur={() => {
        setFocused(null);
      }}
    >
      <div ref={rows} className="folder-nav-rows" role="list" aria-label="Images" style={{ height: count * ROW_HEIGHT }}>
        {[...indices].sort((a, b) => a - b).map((index) => (
          <Entry
            key={images[index].fullPath}
            image={images[index]}
            index={index}
            count={count}
            active={images[index].fullPath === currentPath}
            tabStop={index === tabStop}
            {...rest}
          />
        ))}
      </div>
      {children}
    </div>
  );
}

interface EntryProps extends Omit<FolderNavListProps, "images" | "currentPath" | "children" | "focusRow" | "onFocused"> {
  image: FolderImage;
  index: number;
  count: number;
  active: boolean;
  tabStop: boolean;
}

// The row's thumbnail: the store's image element for it, put in the page with the row and
// taken out with it, so a row that comes back shows its image at once.
function Thumbnail({ thumbnails, fullPath, url }: { thumbnails: ThumbnailStore; fullPath: string; url: string }) {
  const holder = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const image = thumbnails.images.take(fullPath, url);
    holder.current?.append(image);
    return () => image.remove();
  }, [thumbnails, fullPath, url]);
  return <span ref={holder} className="nav-thumb-holder" />;
}

// One row, drawn again only when its own image or state changes. A row in the page asks
// for its thumbnail; one that leaves it no longer does.
const Entry = memo(function Entry({ image, index, count, thumbnails, active, tabStop, disabled, onSelect }: EntryProps) {
  const thumbnail = useThumbnail(thumbnails, image.fullPath);
  return (
    <div role="listitem" className="folder-nav-row" aria-setsize={count} aria-posinset={index + 1} style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}>
      <button
        type="button"
        className={"folder-nav-item" + (active ? " active" : "")}
        aria-current={active ? "true" : undefined}
        tabIndex={tabStop ? 0 : -1}
        disabled={disabled}
        aria-label={image.relativePath}
        title={image.relativePath}
        data-index={index}
        onClick={() => void onSelect(image)}
      >
        {thumbnail !== undefined ? (
          <Thumbnail thumbnails={thumbnails} fullPath={image.fullPath} url={thumbnail} />
        ) : (
          <span className="nav-thumb-placeholder" />
        )}
        <MiddleCutName name={image.relativePath} base="nav-name" hidden />
      </button>
    </div>
  );
});
