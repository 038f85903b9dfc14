// SPDX-License-Identifier: GPL-3.0-or-later
import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import * as fake from "../test/fakeShell";
import { hexToRgba, isHexColor, rgbToHex } from "../model/outlineColor";
import { useOutlineColor } from "./useOutlineColor";


beforeEach(() => fake.resetFakeShell());

describe("colour text helpers", () => {
  it.each([
    ["#110602", true],
    ["#ABCdef", true],
    ["#abc", false],
    ["#1234567", false],
    ["#gggggg", false],
    [" #110602", false],
    ["110602", false],
    ["", false],
  ])("isHexColor(%j) is %s", (text, valid) => expect(isHexColor(text)).toBe(valid));

  it("converts between text and bytes", () => {
    expect(hexToRgba("#110602")).toEqual([17, 6, 2, 255]);
    expect(hexToRgba("#FFffFF")).toEqual([255, 255, 255, 255]);
    expect(rgbToHex([17, 6, 2, 255])).toBe("#110602");
    expect(rgbToHex([0, 0, 0])).toBe("#000000");
    expect(rgbToHex([255, 171, 5, 0])).toBe("#ffab05");
  });
});

describe("useOutlineColor", () => {
  it.each([
    ["#ABCDEF", "#ABCDEF"],
    [null, "#110602"],
    ["#abc", "#110602"],
    ["#1234567", "#110602"],
    ["red", "#110602"],
    ["", "#110602"],
  ])("loads the stored value %j as %s without an error", async (stored, shown) => {
    fake.handle("get_app_setting", () => stored);
    const { result } = renderHook(() => useOutlineColor());
    await waitFor(() => expect(fake.argsOf("get_app_setting")).toEqual([{ key: "outline_color" }]));
    await act(async () => {});
    expect(result.current.outlineColor).toBe(shown);
    expect(result.current.error).toBeNull();
  });

  it("shows a load failure until a valid change clears it", async () => {
    fake.handle("get_app_setting", () => Promise.reject("Database error: disk I/O error"));
    const { result } = renderHook(() => useOutlineColor());
    await waitFor(() =>
      expect(result.current.error).toBe("Could not load the saved outline color: Database error: disk I/O error"),
    );
    act(() => result.current.setOutlineColor("#gggggg"));
    expect(result.current.error).not.toBeNull();
    expect(fake.argsOf("set_app_setting")).toEqual([]);
    act(() => result.current.setOutlineColor("#00ff00"));
    expect(result.current).toMatchObject({ outlineColor: "#00ff00", error: null });
  });

  it("keeps a colour picked before the load answers, whatever the load gives", async () => {
    const load = fake.deferred();
    fake.handle("get_app_setting", () => load.promise);
    const { result } = renderHook(() => useOutlineColor());
    const setter = result.current.setOutlineColor;
    act(() => result.current.setOutlineColor("#123456"));
    await act(async () => load.reject("Database error: locked"));
    expect(result.current).toMatchObject({ outlineColor: "#123456", error: null });
    expect(result.current.setOutlineColor).toBe(setter);
  });

  it("stores quick changes one at a time, in order, and reports only the last one's failure", async () => {
    const pending: { value: unknown; answer: ReturnType<typeof fake.deferred> }[] = [];
    fake.handle("set_app_setting", (args) => {
      const answer = fake.deferred();
      pending.push({ value: args.value, answer });
      return answer.promise;
    });
    const { result } = renderHook(() => useOutlineColor());
    act(() => {
      result.current.setOutlineColor("#aa0000");
      result.current.setOutlineColor("#00bb00");
      result.current.setOutlineColor("#0000cc");
    });
    await act(async () => {});
    expect(pending.map((p) => p.value)).toEqual(["#aa0000"]);
    await act(async () => pending[0].answer.reject("Database error: A"));
    expect(pending.map((p) => p.value)).toEqual(["#aa0000", "#00bb00"]);
    await act(async () => pending[1].answer.resolve(null));
    expect(result.current.error).toBeNull();
    await act(async () => pending[2].answer.reject("Database error: C"));
    expect(pending).toHaveLength(3);
    expect(result.current).toMatchObject({
      outlineColor: "#0000cc",
      error: "Could not remember the outline color: Database error: C",
    });
  });
});
