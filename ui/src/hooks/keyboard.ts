// SPDX-License-Identifier: GPL-3.0-or-later
// The page's keyboard shortcuts: Ctrl with one letter, nothing else held.
import { useEffect, useLayoutEffect, useRef } from "react";

export function isCtrlShortcut(event: KeyboardEvent, letter: string): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.key.toLowerCase() === letter;
}

/** A key pressed alone, such as "Escape", with no modifier held. */
export function isPlainKey(event: KeyboardEvent, key: string): boolean {
  return event.key === key && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
}

/**
 * Runs `action` on each key press for which `matches` holds, anywhere in the window,
 * for as long as the component is shown; the press's default is cancelled.
 */
export function useWindowKey(matches: (event: KeyboardEvent) => boolean, action: () => void): void {
  // The handler reads the latest of both, set once each render has been committed.
  const latest = useRef({ matches, action });
  useLayoutEffect(() => {
    latest.current = { matches, action };
  });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!latest.current.matches(event)) return;
      event.preventDefault();
      latest.current.action();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}

/** Whether the key press goes to a field that edits text, where Ctrl+A selects that text. */
export function inTextField(event: KeyboardEvent): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && ["text", "search", "number", "email", "url", "tel", "password"].includes(target.type);
}
