// A dictionary text with elements in its `{name}` places, for texts that style one part of a sentence.
import { Fragment, type ReactNode } from "react";

export function Placed({ text, places }: { text: string; places: Readonly<Record<string, ReactNode>> }) {
  const parts = text.split(/\{(\w+)\}/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>{i % 2 === 1 ? (part in places ? places[part] : `{${part}}`) : part}</Fragment>
      ))}
    </>
  );
}
