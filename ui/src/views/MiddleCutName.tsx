// SPDX-License-Identifier: GPL-3.0-or-later
import { nameParts } from "../model/listKeys";
import "./MiddleCutName.css";

/**
 * A name cut in its middle where its box is narrow: its end and extension stay in view,
 * the start gives way with an ellipsis. `base` names the parts' classes (`base`,
 * `base-head`, `base-tail`); the text is the whole name, for the accessibility tree.
 */
export default function MiddleCutName({ name, base, keptStem, hidden = false }: { name: string; base: string; keptStem?: number; hidden?: boolean }) {
  const { head, tail } = nameParts(name, keptStem);
  return (
    <span className={`middle-cut ${base}`} aria-hidden={hidden || undefined}>
      <span className={`middle-cut-head ${base}-head`}>{head}</span>
      <span className={`middle-cut-tail ${base}-tail`}>{tail}</span>
    </span>
  );
}
