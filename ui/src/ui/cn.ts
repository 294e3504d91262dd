// Class lists: false parts dropped, later utilities win over earlier ones of the same property.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";
import { FIRST_SCREEN_CLASS_LISTS } from "./firstScreenClasses";

export function cn(...parts: ClassValue[]): string {
  const joined = clsx(parts);
  // The merger builds its tables of every utility on its first call, a good share of the first screen's time;
  // that screen's own lists have no utilities to merge and stand as they are.
  return FIRST_SCREEN_CLASS_LISTS.has(joined) ? joined : twMerge(joined);
}
