// SPDX-License-Identifier: GPL-3.0-or-later
// The image list's width: it grows with the window until the user sets it with the
// splitter, and keeps what the user set from then on.
import { useEffect, useState } from "react";
import { LIST_WIDTH, clampListWidth } from "../views/ListSplitter";

// The share of the window's width the list takes by itself, between these bounds.
const AUTO_SHARE = 0.16;
const AUTO_MAX = 320;

/** The list's width in a window `windowWidth` CSS pixels wide, before the user sets one. */
export function autoListWidth(windowWidth: number): number {
  return clampListWidth(Math.min(Math.max(windowWidth * AUTO_SHARE, LIST_WIDTH.initial), AUTO_MAX));
}

export function useListWidth(): [number, (width: number) => void] {
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [chosen, setChosen] = useState<number | null>(null);
  useEffect(() => {
    if (chosen !== null) return;
    const resized = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [chosen]);
  return [chosen ?? autoListWidth(windowWidth), setChosen];
}
