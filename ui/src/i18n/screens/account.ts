// placeholder
import type { Row } from "../translations";

export const accountRows: readonly Row[] = [];
