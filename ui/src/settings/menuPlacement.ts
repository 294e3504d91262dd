// Where a settings row's drop-down menu opens: below the row when it fits in the visible area, else on the side
// with more room, never taller than that room.

export interface Span {
  top: number;
  bottom: number;
}

export interface MenuPlacement {
  side: "below" | "above";
  maxHeight: number;
}

/** `row` and `area` in the same coordinates; `gap` is the space between the row and its menu. */
export function menuPlacement(row: Span, area: Span, menuHeight: number, gap = 8): MenuPlacement {
  const below = Math.max(0, area.bottom - row.bottom - gap);
  const above = Math.max(0, row.top - area.top - gap);
  if (menuHeight <= below || below >= above) return { side: "below", maxHeight: below };
  return { side: "above", maxHeight: above };
}
