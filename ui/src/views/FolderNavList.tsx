// SPDX-License-Identifier: GPL-3.0-or-later
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { listKeyTarget, nameParts } from "../model/listKeys";
import { useThumbnail, type ThumbnailStore } from "../model/thumbnails";
import type { FolderImage } from "../model/workspaceFiles";
import "./FolderNavList.css";

export interface FolderNavListProps {
  images: FolderImage[];
  thumbnails: ThumbnailStore;
  currentPath: string | null;
  disabled: boolean;
  onSelect: (image: FolderImage) => Promise<void>;
  /** The list takes the focus (its tab stop) as soon as it has an enabled entry, then tells `onFocused`. */
  focusWanted?: boolean;
  onFocused?: () => void;
  /** Shown after the entries. */
  children?: ReactNode;
}

// Entries go into the page in runs of this many (the sheet sizes a run that is not
// rendered), a few runs a frame: a big folder's list is built over some frames, and no
// frame styles and lays out thousands of entries.
const ENTRIES_PER_RUN = 25;
const RUNS_PER_FRAME = 3;

// An entry this near the list's view (a share of its height) shows its thumbnail.
const NEAR_VIEW = "25% 0px";

/**
 * The image list: one button per image, in list order. The list is one tab stop, the
 * open image's entry (or the first); Up and Down, Page Up and Page Down, Home and End
 * move the selection and the focus with it.
 */
export default function FolderNavList({ images, currentPath, children, focusWanted, onFocused, ...rest }: FolderNavListProps) {
  const list = useRef<HTMLDivElement>(null);
  const tabStop = images[Math.max(0, images.findIndex((image) => image.fullPath === currentPath))]?.fullPath ?? null;
  // An entry to focus once its run is in the page.
  const pendingFocus = useRef<number | null>(null);
  const focusFrame = useRef(0);
  const entries = () => [...(list.current?.querySelectorAll<HTMLButtonElement>(".folder-nav-item") ?? [])];
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const shown = entries();
    const from = shown.indexOf(document.activeElement as HTMLButtonElement);
    const start = from < 0 ? images.findIndex((image) => image.fullPath === tabStop) : from;
    const to = listKeyTarget(event.key, start, images.length, entriesInView(list.current, shown[0]));
    if (to === null) return;
    event.preventDefault();
    if (shown[to]) shown[to].focus();
    else {
      pendingFocus.current = to;
      setBuilt((b) => ({ ...b, count: Math.max(b.count, Math.floor(to / ENTRIES_PER_RUN) + 1) }));
    }
    void rest.onSelect(images[to]);
  };
  const nearView = useNearView(list);
  const runs = useMemo(() => {
    const out: FolderImage[][] = [];
    for (let start = 0; start < images.length; start += ENTRIES_PER_RUN) out.push(images.slice(start, start + ENTRIES_PER_RUN));
    return out;
  }, [images]);
  const [built, setBuilt] = useState({ runs, count: RUNS_PER_FRAME });
  if (built.runs !== runs) setBuilt({ runs, count: RUNS_PER_FRAME });
  useEffect(() => {
    const shown = entries();
    if (pendingFocus.current !== null && shown[pendingFocus.current]) {
      shown[pendingFocus.current].focus();
      pendingFocus.current = null;
    }
    if (!focusWanted || rest.disabled) return;
    const stop = list.current?.querySelector<HTMLButtonElement>('.folder-nav-item[tabindex="0"]');
    if (!stop) return;
    onFocused?.();
    // Focused once the web view has drawn the entries: content that is first drawn with
    // the focus in it would not be drawn again once the focus leaves.
    focusFrame.current = requestAnimationFrame(() => {
      focusFrame.current = requestAnimationFrame(() => {
        if (stop.isConnected && !stop.disabled) stop.focus();
      });
    });
  });
  useEffect(() => () => cancelAnimationFrame(focusFrame.current), []);
  useEffect(() => {
    if (built.count >= built.runs.length) return;
    const frame = requestAnimationFrame(() => setBuilt((b) => ({ ...b, count: b.count + RUNS_PER_FRAME })));
    return () => cancelAnimationFrame(frame);
  }, [built]);
  return (
    <div ref={list} className="folder-nav-list" onKeyDown={onKeyDown}>
      {runs.slice(0, built.count).map((run) => (
        <EntryRun
          key={run[0].fullPath}
          images={run}
          currentPath={run.some((image) => image.fullPath === currentPath) ? currentPath : null}
          tabStop={run.some((image) => image.fullPath === tabStop) ? tabStop : null}
          nearView={nearView}
          {...rest}
        />
      ))}
      {children}
    </div>
  );
}

interface EntryRunProps extends Omit<FolderNavListProps, "children"> {
  tabStop: string | null;
  nearView: NearView | null;
}

// A run of entries, which the web view neither lays out nor paints while it is out of
// view. Only entries near the view show their thumbnails: a thumbnail that arrives for
// an entry out of view changes nothing on the page, and an image that leaves the view
// gives up its decoded pixels.
const EntryRun = memo(function EntryRun({ images, currentPath, tabStop, ...rest }: EntryRunProps) {
  const run = useRef<HTMLDivElement>(null);
  const rendered = useRendered(run);
  return (
    <div ref={run} className="folder-nav-run">
      {images.map((image) => (
        <Entry
          key={image.fullPath}
          image={image}
          rendered={rendered}
          active={image.fullPath === currentPath}
          tabStop={image.fullPath === tabStop}
          {...rest}
        />
      ))}
    </div>
  );
});

interface EntryProps extends Omit<EntryRunProps, "images" | "currentPath" | "tabStop"> {
  image: FolderImage;
  rendered: boolean;
  active: boolean;
  tabStop: boolean;
}

// Stands in for a thumbnail that left the view: the image keeps its element and gives up
// its decoded pixels at once, without waiting for the element to be collected.
const NO_IMAGE = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// One entry, drawn again only when its own image or state changes.
const Entry = memo(function Entry({ image, thumbnails, rendered, nearView, active, tabStop, disabled, onSelect }: EntryProps) {
  const entry = useRef<HTMLButtonElement>(null);
  const near = useIsNear(nearView, entry, rendered);
  const thumbnail = useThumbnail(thumbnails, near ? image.fullPath : null);
  const [drawn, setDrawn] = useState(false);
  if (thumbnail !== undefined && !drawn) setDrawn(true);
  return (
    <button
      ref={entry}
      type="button"
      className={"folder-nav-item" + (active ? " active" : "")}
      aria-current={active ? "true" : undefined}
      tabIndex={tabStop ? 0 : -1}
      disabled={disabled}
      aria-label={image.relativePath}
      title={image.relativePath}
      onClick={() => void onSelect(image)}
    >
      {drawn ? (
        <img className="nav-thumb" src={thumbnail ?? NO_IMAGE} alt="" loading="lazy" decoding="async" />
      ) : (
        <span className="nav-thumb-placeholder" />
      )}
      <EntryName name={image.relativePath} />
    </button>
  );
});

// A name cut in its middle where the list is narrow: its end and extension stay in
// view; the whole name is the entry's tooltip and accessible name.
function EntryName({ name }: { name: string }) {
  const { head, tail } = nameParts(name);
  return (
    <span className="nav-name" aria-hidden="true">
      <span className="nav-name-head">{head}</span>
      <span className="nav-name-tail">{tail}</span>
    </span>
  );
}

// How many entries the list shows at once, at least one.
function entriesInView(list: HTMLElement | null, entry: HTMLElement | undefined): number {
  const height = entry?.offsetHeight ?? 0;
  if (list === null || height === 0) return 1;
  return Math.max(1, Math.floor(list.clientHeight / height) - 1);
}

const RENDER_STATE_EVENT = "contentvisibilityautostatechange";
const tracksRenderState = typeof HTMLElement !== "undefined" && "on" + RENDER_STATE_EVENT in HTMLElement.prototype;

// Whether the web view renders the element, which `content-visibility: auto` skips while
// it is out of view; always true where the web view does not tell. The listener is in
// place before the web view next renders, which tells the run's first state.
function useRendered(element: RefObject<HTMLElement | null>): boolean {
  const [rendered, setRendered] = useState(!tracksRenderState);
  useLayoutEffect(() => {
    const target = element.current;
    if (!tracksRenderState || target === null) return;
    const follow = (event: Event) => setRendered(!(event as Event & { skipped: boolean }).skipped);
    target.addEventListener(RENDER_STATE_EVENT, follow);
    return () => target.removeEventListener(RENDER_STATE_EVENT, follow);
  }, [element]);
  return rendered;
}

// Tells elements whether they lie near the list's view. Only the entries of rendered runs
// are watched, so the watch stays small however long the list.
interface NearView {
  watch(element: Element, onChange: (near: boolean) => void): () => void;
}

function useNearView(list: RefObject<HTMLElement | null>): NearView | null {
  const [nearView, setNearView] = useState<NearView | null>(null);
  useEffect(() => {
    const root = list.current;
    if (root === null || typeof IntersectionObserver === "undefined") return;
    const watchers = new Map<Element, (near: boolean) => void>();
    const observer = new IntersectionObserver(
      (changes) => changes.forEach((change) => watchers.get(change.target)?.(change.isIntersecting)),
      { root, rootMargin: NEAR_VIEW },
    );
    setNearView({
      watch(element, onChange) {
        watchers.set(element, onChange);
        observer.observe(element);
        return () => {
          observer.unobserve(element);
          watchers.delete(element);
        };
      },
    });
    return () => observer.disconnect();
  }, [list]);
  return nearView;
}

// Whether an entry of a rendered run lies near the view; where nothing tells, every
// rendered entry counts as near.
function useIsNear(nearView: NearView | null, element: RefObject<HTMLElement | null>, rendered: boolean): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const target = element.current;
    if (nearView === null || !rendered || target === null) return;
    const stop = nearView.watch(target, setNear);
    return () => {
      stop();
      setNear(false);
    };
  }, [nearView, element, rendered]);
  return rendered && (nearView === null || near);
}
