// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop shell in the page's tests. The real bridge runs: commands
// and plugin calls reach handlers that the test registers, through the same message
// handler and reply envelopes as the shell's, and events, file drags included, reach
// the page through the bridge's own event entry, as the shell sends them.
import type { DragDropEvent } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown;
type Message = { cmd: string; args: Record<string, unknown> };

const handlers = new Map<string, Handler>();

/** Every call in order: command names, and plugin calls as "plugin.operation". */
export const calls: { name: string; args: Record<string, unknown> }[] = [];

/** Answers a command or plugin call; a Uint8Array is sent as the shell sends bytes. */
export function handle(name: string, handler: Handler): void {
  handlers.set(name, handler);
}

export function argsOf(name: string): Record<string, unknown>[] {
  return calls.filter((c) => c.name === name).map((c) => c.args);
}

export function callNames(): string[] {
  return calls.map((c) => c.name);
}

/** Names of the events the page listens to now. */
export function listenedEvents(): string[] {
  const live = new Map<string, string>();
  for (const { name, args } of calls) {
    const key = `${String(args.event)}#${String(args.id)}`;
    if (name === "event.listen") live.set(key, String(args.event));
    if (name === "event.unlisten") live.delete(key);
  }
  return [...live.values()];
}

export function emit(event: string, payload: unknown): void {
  window.__quarvel_events__?.({ event, payload: JSON.stringify(payload ?? null) });
}

/** A file drag over the window, as the shell reports it. */
export function drag(event: DragDropEvent): void {
  const { type, ...payload } = event;
  emit(`drag-${type}`, type === "leave" ? null : payload);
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

// Object URLs, which the test document lacks: each stands for its Blob until it is revoked.
const objectUrls = new Map<string, Blob>();
let nextObjectUrl = 1;
URL.createObjectURL = (blob: Blob) => {
  const url = `blob:fake/${nextObjectUrl++}`;
  objectUrls.set(url, blob);
  return url;
};
URL.revokeObjectURL = (url: string) => void objectUrls.delete(url);

/** What an object URL stands for, as a data URL; null for no URL or a revoked one. */
export async function dataUrlAt(url: string | null | undefined): Promise<string | null> {
  const blob = url == null ? undefined : objectUrls.get(url);
  if (blob === undefined) return null;
  return `data:${blob.type};base64,${base64Of(new Uint8Array(await blob.arrayBuffer()))}`;
}

function base64Of(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

// The shell's reply text for a handler's answer or failure.
async function reply({ cmd, args }: Message): Promise<string> {
  calls.push({ name: cmd, args });
  const handler = handlers.get(cmd);
  try {
    if (!handler) throw `Command ${cmd} not found`;
    const value = await handler(args);
    if (value instanceof Uint8Array) return `B${JSON.stringify({ ok: true, length: value.length })}\n${base64Of(value)}`;
    return `${JSON.stringify({ ok: true })}\n${JSON.stringify(value ?? null)}`;
  } catch (error) {
    return `${JSON.stringify({ ok: false })}\n${JSON.stringify(error)}`;
  }
}

export function resetFakeShell(): void {
  handlers.clear();
  calls.length = 0;
  window.webkit = { messageHandlers: { quarvel: { postMessage: (text) => reply(JSON.parse(text as string) as Message) } } };
  handle("event.listen", () => null);
  handle("event.unlisten", () => null);
  handle("get_app_setting", () => null);
  handle("set_app_setting", () => null);
  handle("updater.check", () => null);
}

resetFakeShell();
