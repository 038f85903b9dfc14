// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { pngHeader } from "../test/pngHeader";
import { pngSize } from "./dataUrl";

const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

describe("pngSize", () => {
  it.each([
    ["a small PNG", base64(pngHeader(12, 13)), { width: 12, height: 13 }],
    ["a PNG beyond 16 bits a side", base64(pngHeader(70000, 1)), { width: 70000, height: 1 }],
    ["bytes that are no PNG", "AQID", null],
    ["text that is no base64", "%%%", null],
  ])("reads %s", (_name, text, size) => expect(pngSize(text)).toEqual(size));
});
