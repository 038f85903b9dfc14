// SPDX-License-Identifier: GPL-3.0-or-later
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useCurrentReducer } from "./useCurrentReducer";

const add = (total: number, step: number) => total + step;

describe("a reducer's current state", () => {
  it("is read at once after each action, before the view is drawn again, and the view draws the same", () => {
    const { result } = renderHook(() => useCurrentReducer(add, 1));
    const seen: number[] = [];
    act(() => {
      const [, dispatch, current] = result.current;
      dispatch(2);
      seen.push(current());
      dispatch(3);
      seen.push(current(), result.current[0]);
    });
    // The drawn state was still 1 while the handler ran.
    expect(seen).toEqual([3, 6, 1]);
    expect(result.current[0]).toBe(6);
    expect(result.current[2]()).toBe(6);
  });
});
