// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge against a fake shell: replies decode to the same values, errors reject
// with the raw value, and events reach only live listeners, in order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { command, commandBase64, fs, invoke, invokeBase64, listen } from "./bridge";

type Message = { cmd: string; args: Record<string, unknown> };

// The page sends the JSON text of {cmd, args}; the shell answers a line of {ok}, then the value's JSON.
function shell(answer: (m: Message) => string) {
  const postMessage = vi.fn(async (text: string) => answer(JSON.parse(text) as Message));
  window.webkit = { messageHandlers: { quarvel: { postMessage } } };
  return postMessage;
}

const valueReply = (ok: boolean, value: unknown) => `${JSON.stringify({ ok })}\n${JSON.stringify(value)}`;

const emit = (event: string, payload: unknown) => window.__quarvel_events__!({ event, payload: JSON.stringify(payload) });

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("resolves with the value and rejects with the raw error value", async () => {
    const post = shell((m) =>
      m.cmd === "ok" ? valueReply(true, { a: [1, "x\ny"] }) : '{"ok":false}\n"Command nope not found"',
    );
    await expect(invoke("ok", { k: 1 })).resolves.toEqual({ a: [1, "x\ny"] });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    expect(post).toHaveBeenCalledWith('{"cmd":"ok","args":{"k":1}}');
  });

  it("turns a base64 byte reply into the same numbers", async () => {
    const bytes = [137, 80, 78, 71, 0, 255, 10, 13, 128];
    const b64 = btoa(String.fromCharCode(...bytes));
    shell(() => `B{"ok":true,"length":${bytes.length}}\n${b64}`);
    const got = await invoke<Uint8Array>("preview");
    expect(got).toBeInstanceOf(Uint8Array);
    expect(Array.from(got)).toEqual(bytes);
    const raw = await fs.readFile("/x.png");
    expect(raw).toBeInstanceOf(Uint8Array);
    expect(Array.from(raw)).toEqual(bytes);
  });

  it("hands over bytes as the shell's base64, and refuses an answer that is no bytes", async () => {
    const bytes = [137, 80, 78, 71, 0, 255, 10, 13, 128];
    const b64 = btoa(String.fromCharCode(...bytes));
    shell(() => `B{"ok":true,"length":${bytes.length}}\n${b64}`);
    await expect(invokeBase64("preview")).resolves.toBe(b64);
    await expect(fs.readFileBase64("/x.png")).resolves.toBe(b64);
    shell(() => valueReply(true, null));
    await expect(invokeBase64("preview")).rejects.toThrow("preview answered no bytes");
  });

  it("fails as the page's own error when there is no shell", async () => {
    await expect(invoke("x")).rejects.toThrow("the desktop shell is not available");
  });
});

describe("command", () => {
  it("sends a command's name and arguments as the map types them, and a wrong name or argument does not compile", async () => {
    const post = shell(() => valueReply(true, "a.png.bak"));
    await expect(command("backup_original_command", { workspacePath: "/w", relativePath: "a.png" })).resolves.toBe("a.png.bak");
    expect(post).toHaveBeenCalledWith('{"cmd":"backup_original_command","args":{"workspacePath":"/w","relativePath":"a.png"}}');
    // Each call below fails the typecheck; at run time the fake shell answers them all alike.
    // @ts-expect-error a name that is no command
    await command("get_project", {});
    // @ts-expect-error an argument key the command does not read
    await command("detect_scale_command", { input_path: "/a.png" });
    // @ts-expect-error a required argument left out
    await command("add_project", { name: "x" });
    // @ts-expect-error an argument of the wrong type
    await command("remove_project", { id: "3" });
    // @ts-expect-error a command whose answer is not an image, asked for as one
    await expect(commandBase64("detect_scale_command", { inputPath: "/a.png" })).rejects.toThrow("answered no bytes");
  });
});

describe("listen", () => {
  it("delivers in order to live listeners only", async () => {
    shell(() => valueReply(true, null));
    const seen: number[] = [];
    const unlisten = await listen<{ i: number }>("tick", (e) => seen.push(e.payload.i));
    emit("tick", { i: 1 });
    emit("other", { i: 9 });
    emit("tick", { i: 2 });
    await unlisten();
    emit("tick", { i: 3 });
    expect(seen).toEqual([1, 2]);
  });

  it("drops the handler when the shell refuses the subscription", async () => {
    shell(() => valueReply(false, "Command event.listen not allowed by ACL"));
    const handler = vi.fn();
    await expect(listen("tick", handler)).rejects.toBe("Command event.listen not allowed by ACL");
    emit("tick", {});
    expect(handler).not.toHaveBeenCalled();
  });
});
