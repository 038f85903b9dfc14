// SPDX-License-Identifier: GPL-3.0-or-later
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { autoListWidth, useListWidth } from "./useListWidth";

const resizeTo = (width: number) =>
  act(() => {
    window.innerWidth = width;
    window.dispatchEvent(new Event("resize"));
  });

describe("the image list's width", () => {
  it.each([
    [1000, 200],
    [1400, 224],
    [1920, 307],
    [3840, 320],
  ])("in a window %i px wide is %i px", (windowWidth, listWidth) => {
    expect(autoListWidth(windowWidth)).toBe(listWidth);
  });

  it("follows the window until the user sets it, then keeps it", () => {
    resizeTo(1000);
    const { result } = renderHook(() => useListWidth());
    expect(result.current[0]).toBe(200);
    resizeTo(1920);
    expect(result.current[0]).toBe(307);
    act(() => result.current[1](250));
    resizeTo(1000);
    expect(result.current[0]).toBe(250);
  });
});
