// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the bridge module in the page's tests: commands and plugin calls are
// answered by handlers the test registers, and events are delivered by the test.
import type { DragDropEvent } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown;
type EventListener = (event: { event: string; id: number; payload: unknown }) => void;

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<EventListener>>();
let dragListener: ((event: DragDropEvent) => void) | null = null;

/** Every call in order: command names, and plugin calls as "plugin.operation". */
export const calls: { name: string; args: Record<string, unknown> }[] = [];

export function handle(name: string, handler: Handler): void {
  handlers.set(name, handler);
}

export function argsOf(name: string): Record<string, unknown>[] {
  return calls.filter((c) => c.name === name).map((c) => c.args);
}

export function callNames(): string[] {
  return calls.map((c) => c.name);
}

export function emit(event: string, payload: unknown): void {
  for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, id: 0, payload });
}

export function drag(event: DragDropEvent): void {
  dragListener?.(event);
}

/** A promise with its settling functions, for answers the test releases later. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function resetFakeBridge(): void {
  handlers.clear();
  listeners.clear();
  calls.length = 0;
  dragListener = null;
  handle("event.listen", () => null);
  handle("drag.listen", () => null);
  handle("get_app_setting", () => null);
  handle("set_app_setting", () => null);
  handle("updater.check", () => null);
}

async function call(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  calls.push({ name, args });
  const handler = handlers.get(name);
  if (!handler) throw `Command ${name} not found`;
  return await handler(args);
}

// As the shell's base64 of a byte answer.
async function callBase64(name: string, args: Record<string, unknown>): Promise<string> {
  const bytes = (await call(name, args)) as ArrayLike<number>;
  return btoa(String.fromCharCode(...Array.from(bytes)));
}

export const fakeBridgeModule = {
  invoke: (name: string, args: Record<string, unknown> = {}) => call(name, args),
  invokeBase64: (name: string, args: Record<string, unknown> = {}) => callBase64(name, args),
  listen: async (event: string, fn: EventListener) => {
    await call("event.listen", { event });
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(fn);
    return async () => {
      listeners.get(event)?.delete(fn);
    };
  },
  onDragDropEvent: async (fn: (event: DragDropEvent) => void) => {
    dragListener = fn;
    await call("drag.listen");
    return async () => {
      if (dragListener === fn) dragListener = null;
    };
  },
  fs: {
    stat: (path: string) => call("fs.stat", { path }),
    readDir: (path: string) => call("fs.read_dir", { path }),
    readFile: (path: string) => call("fs.read_file", { path }),
    readFileBase64: (path: string) => callBase64("fs.read_file", { path }),
  },
  dialog: {
    open: (options: Record<string, unknown>) => call("dialog.open", options),
    save: (options: Record<string, unknown>) => call("dialog.save", options),
  },
  processPlugin: { restart: () => call("process.restart") },
  updater: {
    check: () => call("updater.check"),
    downloadAndInstall: (update: Record<string, unknown>) => call("updater.download_and_install", update),
  },
};

resetFakeBridge();
