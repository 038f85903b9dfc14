// SPDX-License-Identifier: GPL-3.0-or-later
// The page's keyboard shortcuts: Ctrl with one letter, nothing else held.
import { useEffect, useEffectEvent } from "react";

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
  // The newest `matches` and `action`, without listening again at each drawing.
  const onKeyDown = useEffectEvent((event: KeyboardEvent) => {
    if (!matches(event)) return;
    event.preventDefault();
    action();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKeyDown(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
}

/** Whether the key press goes to a field that edits text, where Ctrl+A selects that text. */
export function inTextField(event: KeyboardEvent): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && ["text", "search", "number", "email", "url", "tel", "password"].includes(target.type);
}
