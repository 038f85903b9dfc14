// SPDX-License-Identifier: GPL-3.0-or-later
/** The value frozen through and through: a transition that writes into the state it was given throws. */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === "object") {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}
